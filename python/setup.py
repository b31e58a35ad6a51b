"""Builds the Python module sarvik from this source tree.

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation --no-index ./python

The extension compiles the core's own sources (listed once, in
../integrator/core_sources.txt) with the project's floating-point rules, so
it computes the same bits as every other build.
"""
import re
import sys
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
INTEGRATOR = HERE.parent / "integrator"
PULSEQ = HERE.parent / "pulseq"


def project_version():
    """The version, written once: project(sarvik VERSION x.y.z ...) in the top CMakeLists.txt."""
    cmake_lists = HERE.parent / "CMakeLists.txt"
    text = cmake_lists.read_text() if cmake_lists.exists() else ""
    match = re.search(r"^project\(sarvik VERSION ([0-9][0-9.]*)[ )]", text, re.MULTILINE)
    if not match:
        sys.exit("sarvik builds from its source tree: no 'project(sarvik VERSION x.y.z ...)' line in %s" % cmake_lists)
    return match.group(1)


VERSION = project_version()

# The core's sources compile on every core of the machine (NPY_NUM_BUILD_JOBS
# sets how many).
ParallelCompile("NPY_NUM_BUILD_JOBS").install()


def core_sources():
    listing = INTEGRATOR / "core_sources.txt"
    if not listing.exists():
        sys.exit("sarvik builds from its source tree: %s is missing (install from the python/ folder of a "
                 "checkout, with pip's --no-build-isolation, not from a copy of python/ alone)" % listing)
    lines = listing.read_text().splitlines()
    return [str(INTEGRATOR / line.strip()) for line in lines if line.strip() and not line.startswith("#")]


def pulseq_sources():
    """The Pulseq library's sources, listed once in ../pulseq/sources.txt."""
    listing = PULSEQ / "sources.txt"
    if not listing.exists():
        sys.exit("sarvik builds from its source tree: %s is missing" % listing)
    lines = listing.read_text().splitlines()
    return [str(PULSEQ / line.strip()) for line in lines if line.strip() and not line.startswith("#")]


class StrictFloatingPointBuild(build_ext):
    """IEEE double semantics on every compiler: no FMA contraction, no fast-math."""

    def build_extensions(self):
        if self.compiler.compiler_type == "msvc":
            flags = ["/fp:precise"]
        else:
            flags = ["-ffp-contract=off", "-fno-fast-math"]
        for extension in self.extensions:
            extension.extra_compile_args += flags
        super().build_extensions()


extension = Pybind11Extension(
    "sarvik._core",
    sources=sorted(str(p) for p in (HERE / "src").glob("*.cpp")) + core_sources() + pulseq_sources(),
    include_dirs=[str(INTEGRATOR / "include"), str(PULSEQ / "include")],
    # Headers too, so that a rebuild in the same tree never keeps a stale module.
    depends=sorted(str(p) for p in [*INTEGRATOR.glob("**/*.h"), *PULSEQ.glob("**/*.h"), *(HERE / "src").glob("*.h")]),
    cxx_std=17,
    # sarvik.__version__ comes from the compiled module, so it is the version it was built as.
    define_macros=[("SARVIK_VERSION", '"%s"' % VERSION)],
    # The batch core starts std::threads.
    extra_link_args=[] if sys.platform == "win32" else ["-pthread"],
)

setup(
    name="sarvik",
    version=VERSION,
    description="Bit-exact Bloch simulation of RF pulses (NumPy and Dask front end of sarvik)",
    packages=["sarvik"],
    package_dir={"sarvik": str(Path("sarvik"))},
    package_data={"sarvik": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": StrictFloatingPointBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    # "files": sarvik.ptx_files' NIfTI and MATLAB v7.3 readers (imported only when used).
    extras_require={"dask": ["dask[array]", "distributed"], "files": ["nibabel", "h5py"]},
    zip_safe=False,
)

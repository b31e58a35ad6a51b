#!/usr/bin/env python3
"""Fails if machine code (ARM64 or x86-64) contains a fused multiply-add.

A fused multiply-add rounds once where the integrator's arithmetic rounds
twice, so a single one changes results. GCC and Clang emit them whenever
contraction is allowed and the target has them: always on ARM64, on x86-64
as soon as FMA is enabled (-march=native, or a kernel selecting AVX-512). This disassembles the given objects or
archives with objdump and lists every fused instruction with its function.

Usage: check_no_fma.py OBJDUMP FILE...
       check_no_fma.py --expect MNEMONIC[,MNEMONIC...] OBJDUMP FILE...
The second form checks the checker: it passes only if each named mnemonic
is found.
"""
import collections
import re
import subprocess
import sys

# Scalar (FMADD ...), Advanced SIMD (FMLA ...), half-precision widening
# (FMLAL ...) and SVE (FMAD ...) forms.
FUSED = {
    "fmadd", "fmsub", "fnmadd", "fnmsub",
    "fmla", "fmls", "fnmla", "fnmls",
    "fmlal", "fmlal2", "fmlsl", "fmlsl2", "bfmlal", "bfmlalb", "bfmlalt",
    "fmad", "fmsb", "fnmad", "fnmsb",
}
# x86-64: FMA3 and FMA4 in every form (vfmadd132pd, vfnmsub231sd, vfmaddsubpd...),
# counted under the family's name.
X86_FUSED = ("vfmaddsub", "vfmsubadd", "vfmadd", "vfmsub", "vfnmadd", "vfnmsub")
# Separately rounded arithmetic, counted to show that the disassembly
# really contained floating-point code.
ROUNDED = {"fadd", "fsub", "fmul", "fdiv", "fneg", "fabs", "fsqrt"}
X86_ROUNDED = re.compile(r"^v?(add|sub|mul|div)[ps]d$")


def fused_family(mnemonic):
    """The fused instruction's name to count it under, or None."""
    if mnemonic in FUSED:
        return mnemonic
    for family in X86_FUSED:
        if mnemonic.startswith(family):
            return family
    return None

MEMBER = re.compile(r"^(\S+):\s+file format ")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
# The encoding comes as bytes (x86-64) or one 32-bit word (ARM64); GNU
# objdump separates it from the mnemonic with a tab, llvm-objdump with spaces
# and a tab.
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(?:(?:[0-9a-f]{2}|[0-9a-f]{8}) )+\s*(\S+)\s*(.*)$")


def scan(objdump, path):
    """Counts per object file (archive member) and the fused instructions found."""
    text = subprocess.run([objdump, "-d", "-C", path], check=True, capture_output=True, text=True).stdout
    counts = collections.defaultdict(collections.Counter)
    fused = []
    member = path
    function = "?"
    for line in text.splitlines():
        if MEMBER.match(line):
            member = MEMBER.match(line).group(1)
            continue
        header = FUNCTION.match(line)
        if header:
            function = header.group(1)
            continue
        insn = INSTRUCTION.match(line)
        if not insn:
            continue
        mnemonic = insn.group(1).split(".")[0]
        counts[member]["instructions"] += 1
        family = fused_family(mnemonic)
        if family:
            counts[member][family] += 1
            counts[member]["fused"] += 1
            fused.append(f"{mnemonic} {insn.group(2)}  in {function} ({member})")
        elif mnemonic in ROUNDED or X86_ROUNDED.match(mnemonic):
            counts[member]["rounded"] += 1
    return counts, fused


def main(argv):
    expect = None
    if len(argv) > 1 and argv[1] == "--expect":
        expect = argv[2].split(",")
        argv = argv[:1] + argv[3:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    objdump, paths = argv[1], argv[2:]
    total = collections.Counter()
    for path in paths:
        counts, fused = scan(objdump, path)
        for member, c in counts.items():
            total.update(c)
            print(f"{member}: {c['instructions']} instructions, {c['rounded']} separately rounded "
                  f"floating-point operations, {c['fused']} fused multiply-adds")
        for line in fused:
            print("  " + line)
    fused_total = total["fused"]
    if expect is not None:
        missing = [m for m in expect if total[m] == 0]
        if missing:
            print("error: the check did not find " + ", ".join(missing) + " in code built to contain them")
            return 1
        print("the check finds " + ", ".join(f"{total[m]} {m}" for m in expect))
        return 0
    if total["rounded"] == 0:
        print("error: no floating-point arithmetic found; wrong files or objdump?")
        return 1
    if fused_total:
        print(f"error: {fused_total} fused multiply-add instructions; results would differ from "
              "the separately rounded arithmetic (is -ffp-contract=off missing?)")
        return 1
    print("no fused multiply-add instructions")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Every ```python block of the README runs as a script of its own, as a
reader would save and run it: self-contained, and guarded where it starts a
cluster whose worker processes import the script again."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
SNIPPETS = re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), re.MULTILINE | re.DOTALL)


def test_the_readme_has_python_snippets():
    assert SNIPPETS, "no ```python block found in %s" % README


@pytest.mark.parametrize("index", range(len(SNIPPETS)), ids=["snippet%d" % i for i in range(len(SNIPPETS))])
def test_snippet_runs_as_a_script(index, tmp_path):
    script = tmp_path / ("snippet%d.py" % index)
    script.write_text(SNIPPETS[index], encoding="utf-8")
    # A fresh directory: the script finds sarvik where the tests do
    # (PYTHONPATH or the installation), never beside itself.
    run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, "%s\n%s\n%s" % (SNIPPETS[index], run.stdout, run.stderr)

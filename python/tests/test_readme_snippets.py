"""Every ```python block of the README and of the pages under docs/ runs as
a script of its own, as a reader would save and run it: self-contained, and
guarded where it starts a cluster whose worker processes import the script
again."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
SNIPPETS = [(page.relative_to(ROOT).as_posix(), code) for page in PAGES
            for code in re.findall(r"^```python\n(.*?)^```$", page.read_text(encoding="utf-8"),
                                   re.MULTILINE | re.DOTALL)]


def test_the_pages_have_python_snippets():
    assert SNIPPETS, "no ```python block found in %s" % ", ".join(str(page) for page in PAGES)


@pytest.mark.parametrize("index", range(len(SNIPPETS)),
                         ids=["%s-snippet%d" % (SNIPPETS[i][0], i) for i in range(len(SNIPPETS))])
def test_snippet_runs_as_a_script(index, tmp_path):
    page, code = SNIPPETS[index]
    script = tmp_path / ("snippet%d.py" % index)
    script.write_text(code, encoding="utf-8")
    # A fresh directory: the script finds sarvik where the tests do
    # (PYTHONPATH or the installation), never beside itself.
    run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, "%s\n%s\n%s\n%s" % (page, code, run.stdout, run.stderr)

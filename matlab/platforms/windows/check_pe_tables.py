#!/usr/bin/env python3
"""Checks the PE tables of a module (sarvik.mexw64, sarvik_spins.mexw64 or
sarvik_pulseq.mexw64) as MATLAB on Windows will see them.

The export table must hold mexFunction alone; the import table must name
exactly the MATLAB calls the module makes, from libmx.dll and libmex.dll, and
otherwise only Windows system DLLs (no mingw runtime DLL a MATLAB user lacks).

Usage: check_pe_tables.py OBJDUMP MODULE [sarvik|sarvik_spins|sarvik_pulseq]
(without the last argument, the module's file name decides)
"""
import os
import re
import subprocess
import sys

EXPECTED_IMPORTS_BY_MODULE = {
    "sarvik": {
        "libmx.dll": {
            "mxIsComplex", "mxIsDouble", "mxIsNumeric", "mxIsLogical", "mxIsChar", "mxIsSparse",
            "mxGetM", "mxGetN", "mxGetScalar", "mxGetPr", "mxCreateDoubleMatrix_700",
        },
        "libmex.dll": {"mexErrMsgTxt", "mexPrintf"},
    },
    "sarvik_spins": {
        "libmx.dll": {
            "mxIsComplex", "mxIsDouble", "mxIsNumeric", "mxIsChar", "mxIsSparse", "mxIsLogicalScalar",
            "mxIsLogicalScalarTrue", "mxGetM", "mxGetN", "mxGetScalar", "mxGetPr", "mxGetPi", "mxGetClassName",
            "mxGetNumberOfDimensions_700", "mxGetDimensions_700", "mxGetChars", "mxIsCell", "mxGetCell_700",
            "mxCreateDoubleMatrix_700", "mxCreateNumericArray_700", "mxCreateStructMatrix_700",
            "mxSetFieldByNumber_700",
        },
        "libmex.dll": {"mexErrMsgIdAndTxt"},
    },
    "sarvik_pulseq": {
        "libmx.dll": {
            "mxIsComplex", "mxIsDouble", "mxIsChar", "mxIsSparse", "mxIsCell", "mxIsStruct", "mxIsUint8",
            "mxIsLogicalScalar", "mxIsLogicalScalarTrue", "mxGetM", "mxGetN", "mxGetPr", "mxGetPi", "mxGetData",
            "mxGetChars", "mxGetClassName", "mxGetNumberOfElements", "mxGetNumberOfDimensions_700",
            "mxGetDimensions_700", "mxGetCell_700", "mxGetField_700", "mxGetNumberOfFields", "mxGetFieldNameByNumber",
            "mxCreateDoubleMatrix_700", "mxCreateNumericArray_700", "mxCreateStructMatrix_700",
            "mxCreateCellMatrix_700", "mxCreateString", "mxCreateLogicalScalar", "mxSetFieldByNumber_700",
            "mxSetCell_700",
        },
        "libmex.dll": {"mexErrMsgIdAndTxt"},
    },
}
SYSTEM_DLL = re.compile(r"^(kernel32|msvcrt|ucrtbase|ntdll|api-ms-win-[a-z0-9-]+)\.dll$", re.IGNORECASE)


def parse(text):
    exports, imports = [], {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("[Ordinal/Name Pointer] Table"):
            i += 1
            while i < len(lines) and lines[i].strip():
                exports.append(lines[i].split("]", 1)[1].strip())
                i += 1
        elif line.strip().startswith("DLL Name:"):
            dll = line.split(":", 1)[1].strip()
            names = imports.setdefault(dll, set())
            i += 2  # the column header
            while i < len(lines) and lines[i].strip():
                fields = lines[i].split()
                names.add(fields[-1])
                i += 1
        i += 1
    return exports, imports


def main():
    objdump, module = sys.argv[1], sys.argv[2]
    name = sys.argv[3] if len(sys.argv) > 3 else os.path.basename(module).split(".")[0]
    EXPECTED_IMPORTS = EXPECTED_IMPORTS_BY_MODULE[name]
    text = subprocess.run([objdump, "-p", module], check=True, capture_output=True, text=True).stdout
    problems = []
    if "file format pei-x86-64" not in text:
        problems.append("not a 64-bit Windows PE image")
    exports, imports = parse(text)
    print("exports:", exports)
    for dll, names in sorted(imports.items()):
        print("imports from %s: %s" % (dll, " ".join(sorted(names))))
    if exports != ["mexFunction"]:
        problems.append("export table is %s, not [mexFunction]" % exports)
    for dll, expected in EXPECTED_IMPORTS.items():
        got = next((names for name, names in imports.items() if name.lower() == dll), set())
        if got != expected:
            problems.append("%s: missing %s, unexpected %s" % (dll, sorted(expected - got), sorted(got - expected)))
    for dll in imports:
        if dll.lower() not in EXPECTED_IMPORTS and not SYSTEM_DLL.match(dll):
            problems.append("imports from a DLL that is not a Windows system DLL: " + dll)
    for p in problems:
        print("FAILED:", p)
    print("PE tables: %s" % ("as required" if not problems else "%d problems" % len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

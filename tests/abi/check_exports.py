#!/usr/bin/env python3
"""The shared library exports exactly the functions the public header declares."""
import re
import subprocess
import sys

header, library = sys.argv[1], sys.argv[2]
text = open(header, encoding="utf-8").read()
text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
text = re.sub(r"^\s*#.*$", "", text, flags=re.M)
declared = set(re.findall(r"UHF_API\s+[^;(]*?\b(\w+)\s*\(", text))

out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                     capture_output=True, text=True).stdout
exported = {line.split()[-1] for line in out.splitlines()
            if len(line.split()) >= 3 and line.split()[1] in "TWiV"}
exported = {name.split("@")[0] for name in exported}
addresses = {line.split()[-1].split("@")[0]: line.split()[0] for line in out.splitlines()
             if len(line.split()) >= 3}

# Names that are one function under two names: same address in the library.
ALIASES = [("UhfReaderConnect", "UhfOpenPort")]
aliases_apart = [(a, b) for a, b in ALIASES
                 if a in addresses and b in addresses and addresses[a] != addresses[b]]

missing = sorted(declared - exported)
extra = sorted(exported - declared)
for name in missing:
    print(f"declared but not exported: {name}")
for name in extra:
    print(f"exported but not declared: {name}")
for a, b in aliases_apart:
    print(f"{a} is not the same function as {b}")
print(f"{len(declared)} declared, {len(exported)} exported")
sys.exit(1 if missing or extra or aliases_apart else 0)

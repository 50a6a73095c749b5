#!/usr/bin/env python3
"""Validates run records against the shipped schema: each FILE holds one
JSON object, or JSON Lines (one object a line). Exit 0 when every record
is valid; else one line per fault, naming the file, the line and the field.

    validate_record.py SCHEMA FILE...
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("validate_record.py: python3-jsonschema is not installed (Debian: python3-jsonschema; make deps)")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    validator = cls(schema)
    faults = 0
    records = 0
    for name in sys.argv[2:]:
        with open(name, encoding="utf-8") as f:
            lines = [l for l in f.read().split("\n") if l.strip()]
        for n, line in enumerate(lines, 1):
            try:
                record = json.loads(line)
            except ValueError as e:
                print(f"{name}:{n}: not JSON: {e}")
                faults += 1
                continue
            records += 1
            for e in validator.iter_errors(record):
                where = "/".join(str(p) for p in e.absolute_path) or "(the record)"
                print(f"{name}:{n}: {where}: {e.message[:300]}")
                faults += 1
    if records == 0:
        print("validate_record.py: no record in " + " ".join(sys.argv[2:]))
        faults += 1
    sys.exit(1 if faults else 0)


main()

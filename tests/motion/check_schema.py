#!/usr/bin/python3
"""docs/motion.schema.json against the examples and the refused files.

    check_schema.py SOURCE_DIR KINOVEX_MOTION

Every ```json block of docs/motion.md and README.md, and examples/wave.json and arm.json, must pass the schema and
`kinovex-motion check`; every file of tests/motion/refused.json marked "schema": true must fail
the schema (or not parse), and those marked false must pass it: the mark says which checks only
the programs make.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

source, motion = sys.argv[1], sys.argv[2]
schema = json.load(open(os.path.join(source, "docs", "motion.schema.json")))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
passed = failed = 0


def expect(condition, what):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print("FAIL", what)


docs = open(os.path.join(source, "docs", "motion.md")).read()
examples = re.findall(r"```json\n(.*?)```", docs, re.S)
expect(len(examples) >= 2, "docs/motion.md has its examples")
examples += re.findall(r"```json\n(.*?)```", open(os.path.join(source, "README.md")).read(), re.S)
for example in ("wave.json", "arm.json"):
    examples.append(open(os.path.join(source, "examples", example)).read())
with tempfile.TemporaryDirectory() as tmp:
    for i, text in enumerate(examples):
        errors = [e.message for e in validator.iter_errors(json.loads(text))]
        expect(not errors, f"example {i} fails the schema: {errors}")
        path = os.path.join(tmp, f"example{i}.json")
        with open(path, "w") as f:
            f.write(text)
        done = subprocess.run([motion, "check", path], capture_output=True, text=True)
        expect(done.returncode == 0, f"example {i}: {done.stderr}")

for case in json.load(open(os.path.join(source, "tests", "motion", "refused.json")))["refused"]:
    try:
        document = json.loads(case["text"])
    except ValueError:
        expect(case["schema"], f"{case['name']}: does not parse, so the schema refuses it")
        continue
    valid = validator.is_valid(document)
    if case["schema"]:
        expect(not valid, f"{case['name']}: the schema lets it pass")
    else:
        expect(valid, f"{case['name']}: the schema refuses it; mark it \"schema\": true")

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)

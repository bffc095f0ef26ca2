#!/usr/bin/env python3
"""Validates kestrelup-cli's JSON documents against their command's schema.

    validate-cli-json.py SCHEMA_DIR DOCUMENT_DIR

Each document is named COMMAND.WHERE.json (as the CLI tests keep them): it is checked
against SCHEMA_DIR/COMMAND.schema.json ("error" for a command line that named none).
Exits 1 when a document does not match or no document was found, 77 without
python3-jsonschema.
"""
import json
import os
import sys
import warnings

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(77)


def load_schemas(folder):
    schemas = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".schema.json"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                schemas[name[: -len(".schema.json")]] = json.load(f)
    return schemas


def validator_for(schema, store):
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    # The schemas refer to each other by their $id: resolved here, never fetched.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver.from_schema(schema, store=store)
        return cls(schema, resolver=resolver)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    schemas = load_schemas(sys.argv[1])
    store = {schema["$id"]: schema for schema in schemas.values()}
    validators = {name: validator_for(schema, store) for name, schema in schemas.items()}
    folder = sys.argv[2]
    documents = sorted(n for n in os.listdir(folder) if n.endswith(".json")) if os.path.isdir(folder) else []
    if not documents:
        print(f"no documents in {folder}", file=sys.stderr)
        return 1
    failures = 0
    for name in documents:
        command = name.split(".", 1)[0]
        validator = validators.get(command)
        if validator is None:
            print(f"{name}: no schema for {command}")
            failures += 1
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            try:
                document = json.load(f)
            except json.JSONDecodeError as error:
                print(f"{name}: not JSON: {error}")
                failures += 1
                continue
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        for error in errors:
            print(f"{name}: {'/'.join(map(str, error.absolute_path)) or '(document)'}: {error.message}")
        failures += bool(errors)
    print(f"{len(documents) - failures} of {len(documents)} documents match their schema")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""docs/openapi.json as a check of the answers the panel gives: the API suite passes every answer
it receives through `check`, so an answer that the document does not describe (a status it does
not list, a body that does not fit its schema) fails the test that got it."""
import json
import os
import re
import urllib.parse

from jsonschema import Draft202012Validator, RefResolver

DOCS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "docs")


class ApiDocument:
    def __init__(self, folder=DOCS):
        with open(os.path.join(folder, "openapi.json")) as f:
            self.doc = json.load(f)
        self.base = "file://" + urllib.parse.quote(os.path.join(folder, "openapi.json"))
        self.store = {}
        # The motion file's schema, which the document refers to by its file name.
        with open(os.path.join(folder, "motion.schema.json")) as f:
            motion = json.load(f)
        self.store[urllib.parse.urljoin(self.base, "motion.schema.json")] = motion
        self.store[motion["$id"]] = motion
        self.validators = {}

    def follow(self, node):
        """A response object, with its $ref into components followed."""
        while "$ref" in node:
            target = self.doc
            for part in node["$ref"].lstrip("#/").split("/"):
                target = target[part.replace("~1", "/").replace("~0", "~")]
            node = target
        return node

    def operation(self, method, path):
        """(the document's path, its operation) for a request, or (None, None) for a path it does
        not describe; (path, None) for a method that path does not take."""
        for template, item in self.doc["paths"].items():
            if self.matches(template, item, path):
                method = "get" if method.upper() == "HEAD" else method.lower()
                return template, item.get(method)
        return None, None

    def matches(self, template, item, path):
        names = re.findall(r"{(\w+)}", template)
        pattern = "^" + re.sub(r"\\{\w+\\}", "([^/]+)", re.escape(template)) + "$"
        found = re.match(pattern, path)
        if not found:
            return False
        parameters = {p["name"]: p["schema"] for p in item.get("parameters", [])}
        for name, value in zip(names, found.groups()):
            schema = parameters[name]
            if "enum" in schema and value not in schema["enum"]:
                return False
            if schema.get("type") == "integer" and not value.isdigit():
                return False
        return True

    def check(self, method, target, status, headers, data):
        """Raises AssertionError when the answer is not what the document describes."""
        path = urllib.parse.urlsplit(target).path
        template, operation = self.operation(method, path)
        where = "%s %s answered %d" % (method, target, status)
        if operation is None:
            # No such path (404) or not with this method (405): the error shape all the same.
            assert status in (400, 401, 403, 404, 405, 408, 413, 431, 501, 503, 505), (
                where + ", and docs/openapi.json describes no %s %s" % (method, path))
            schema_ref = "#/components/schemas/Error"
        else:
            responses = operation["responses"]
            assert str(status) in responses, (
                where + ": docs/openapi.json lists only %s for it" % ", ".join(responses))
            response = self.follow(responses[str(status)])
            content = response.get("content", {})
            kind = headers.get("Content-Type", "")
            if not content or method.upper() == "HEAD":
                return
            assert kind in content, where + " with Content-Type %r, not one of %s" % (
                kind, ", ".join(content))
            if kind != "application/json":
                return
            pointer = "/".join(["#/paths", template.replace("~", "~0").replace("/", "~1"),
                                method.lower(), "responses", str(status)])
            schema_ref = self.schema_pointer(responses[str(status)], pointer)
        validator = self.validator(schema_ref)
        errors = sorted(validator.iter_errors(data), key=lambda e: list(e.absolute_path))
        assert not errors, "%s: the body does not fit docs/openapi.json: %s\n%s" % (
            where, "; ".join("%s: %s" % ("/".join(map(str, e.absolute_path)) or "(top)",
                                         e.message) for e in errors[:5]),
            json.dumps(data)[:2000])

    def schema_pointer(self, response, pointer):
        if "$ref" in response:
            pointer = response["$ref"]
            response = self.follow(response)
            if "$ref" in response:
                return self.schema_pointer(response, pointer)
        return pointer + "/content/application~1json/schema"

    def validator(self, pointer):
        if pointer not in self.validators:
            resolver = RefResolver(self.base, self.doc, store=self.store)
            self.validators[pointer] = Draft202012Validator({"$ref": pointer}, resolver=resolver)
        return self.validators[pointer]

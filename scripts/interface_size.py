#!/usr/bin/env python3
"""The size of each module's public interface, as clang reads the headers.

For every module (driver, serial, zmodem, files, display, platform) it counts
the headers that are not for tests (no "test" in the file name) and the
public declarations in them:
  - at namespace scope: each function (every overload and template), each
    type (class, struct, union, enum, alias) and each variable or constant;
  - inside every class, struct or union that a header defines: each public
    member (data member, member function, constructor, destructor, operator,
    nested type, static constant), without what the compiler declares by
    itself or what is deleted.
Enumerators are not counted (an enum is one type); nor are anonymous
namespaces, friends and using-declarations.

  scripts/interface_size.py [--headers] [TREE]

--headers adds a line for each header. TREE is a source tree (default: the one this script is in), such as one
made with "git archive COMMIT | tar -x -C DIR". Needs clang++.
"""
import concurrent.futures
import json
import os
import subprocess
import sys

MODULES = ["driver", "serial", "zmodem", "files", "display", "platform"]
RECORD_KINDS = {"CXXRecordDecl", "ClassTemplateDecl"}
TYPE_KINDS = {"EnumDecl", "TypedefDecl", "TypeAliasDecl", "TypeAliasTemplateDecl"}
FUNCTION_KINDS = {"FunctionDecl", "FunctionTemplateDecl"}
MEMBER_FUNCTION_KINDS = {"CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
                         "CXXConversionDecl", "FunctionTemplateDecl"}


class Walker:
    """Follows the file of each node: clang's JSON names a file only where
    it changes from the location printed before."""

    def __init__(self, tree, header):
        self.tree = tree
        self.header = os.path.realpath(os.path.join(tree, header))
        self.file = None

    def note(self, loc):
        if not isinstance(loc, dict):
            return
        for key in ("spellingLoc", "expansionLoc"):
            self.note(loc.get(key))
        if "file" in loc:
            self.file = os.path.realpath(os.path.join(self.tree, loc["file"]))

    def visit_locations(self, node):
        self.note(node.get("loc"))
        rng = node.get("range", {})
        self.note(rng.get("begin"))
        self.note(rng.get("end"))

    def skip(self, node):
        # The locations inside a subtree move the file too.
        self.visit_locations(node)
        for child in node.get("inner", []):
            self.skip(child)

    def here(self):
        return self.file == self.header

    def namespace(self, node, counts):
        self.visit_locations(node)
        for child in node.get("inner", []):
            kind = child.get("kind")
            if kind == "NamespaceDecl" and child.get("name"):
                self.namespace(child, counts)
            elif kind == "LinkageSpecDecl":
                self.namespace(child, counts)
            else:
                self.declaration(child, counts)

    def declaration(self, node, counts):
        kind = node.get("kind")
        self.note(node.get("loc"))
        mine = self.here() and not node.get("isImplicit")
        rng = node.get("range", {})
        self.note(rng.get("begin"))
        self.note(rng.get("end"))
        if kind in RECORD_KINDS and mine:
            record = node
            if kind == "ClassTemplateDecl":
                record = next((c for c in node.get("inner", []) if c.get("kind") == "CXXRecordDecl"),
                              {})
            if record.get("completeDefinition"):
                counts["types"] += 1
                if record is node:
                    self.members(record, counts, visited=True)
                    return
                for child in node.get("inner", []):
                    if child is record:
                        self.members(record, counts)
                    else:
                        self.skip(child)
                return
        elif kind in TYPE_KINDS and mine:
            counts["types"] += 1
        elif kind in FUNCTION_KINDS and mine and not node.get("explicitlyDeleted"):
            counts["functions"] += 1
        elif kind == "VarDecl" and mine:
            counts["constants"] += 1
        for child in node.get("inner", []):
            self.skip(child)

    def members(self, record, counts, visited=False):
        if not visited:
            self.visit_locations(record)
        public = record.get("tagUsed") in ("struct", "union")
        for child in record.get("inner", []):
            kind = child.get("kind")
            if kind == "AccessSpecDecl":
                public = child.get("access") == "public"
                self.skip(child)
                continue
            implicit = child.get("isImplicit") or child.get("explicitlyDeleted")
            if not public or implicit or kind == "FriendDecl":
                self.skip(child)
                continue
            if kind in RECORD_KINDS:
                self.note(child.get("loc"))
                inner = child
                if kind == "ClassTemplateDecl":
                    inner = next((c for c in child.get("inner", [])
                                  if c.get("kind") == "CXXRecordDecl"), {})
                if inner.get("completeDefinition"):
                    counts["members"] += 1
                    self.members(inner, counts)
                    continue
            elif kind in ("FieldDecl", "VarDecl", "EnumDecl", "TypedefDecl", "TypeAliasDecl",
                          "IndirectFieldDecl") or kind in MEMBER_FUNCTION_KINDS:
                counts["members"] += 1
            self.skip(child)


def count_header(tree, header):
    """header: its path from the top of tree."""
    # Only the project's namespace is dumped, one block at a time.
    command = ["clang++", "-std=c++20", "-fsyntax-only", "-Wno-pragma-once-outside-header",
               "-Xclang", "-ast-dump=json", "-Xclang", "-ast-dump-filter=quorlink", "-I", ".",
               "-x", "c++", header]
    out = subprocess.run(command, capture_output=True, text=True, cwd=tree)
    if out.returncode != 0:
        sys.exit(f"{header}: clang++ failed:\n{out.stderr}")
    counts = {"functions": 0, "types": 0, "constants": 0, "members": 0}
    walker = Walker(tree, header)
    decoder = json.JSONDecoder()
    text, at = out.stdout, 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            return counts
        block, at = decoder.raw_decode(text, at)
        if block.get("kind") == "NamespaceDecl" and block.get("name") == "quorlink":
            walker.namespace(block, counts)


def main():
    args = sys.argv[1:]
    each = "--headers" in args
    args = [a for a in args if a != "--headers"]
    tree = os.path.realpath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    print(f"{'module':<10}{'headers':>8}{'functions':>11}{'types':>7}{'constants':>11}"
          f"{'members':>9}{'all':>6}")
    totals = [0] * 6
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for module in MODULES:
            for name in sorted(os.listdir(os.path.join(tree, module))):
                if name.endswith(".h") and "test" not in name:
                    path = os.path.join(module, name)
                    jobs[path] = pool.submit(count_header, tree, path)
    for module in MODULES:
        headers = [path for path in jobs if path.startswith(module + "/")]
        sums = {"functions": 0, "types": 0, "constants": 0, "members": 0}
        lines = []
        for path in headers:
            counts = jobs[path].result()
            for key, value in counts.items():
                sums[key] += value
            lines.append(f"  {os.path.basename(path):<24}{counts['functions']:>3}{counts['types']:>7}"
                         f"{counts['constants']:>11}{counts['members']:>9}"
                         f"{sum(counts.values()):>6}")
        row = [len(headers), sums["functions"], sums["types"], sums["constants"],
               sums["members"], sum(sums.values())]
        totals = [a + b for a, b in zip(totals, row)]
        print(f"{module:<10}{row[0]:>8}{row[1]:>11}{row[2]:>7}{row[3]:>11}{row[4]:>9}{row[5]:>6}")
        if each:
            print("\n".join(lines))
    print(f"{'total':<10}{totals[0]:>8}{totals[1]:>11}{totals[2]:>7}{totals[3]:>11}"
          f"{totals[4]:>9}{totals[5]:>6}")


if __name__ == "__main__":
    main()

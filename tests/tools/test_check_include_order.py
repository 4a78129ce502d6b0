#!/usr/bin/env python3
"""The include-order check against a small tree whose faults are known."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_include_order.py")
FIXTURE = os.path.join(HERE, "data", "include_order")


def run_checker(root):
    return subprocess.run([sys.executable, "-B", CHECKER, root], capture_output=True, text=True)


class IncludeOrderCheck(unittest.TestCase):
    def test_names_exactly_the_includes_that_point_up(self):
        result = run_checker(FIXTURE)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        places = sorted(line.split(": ", 1)[0] for line in result.stdout.splitlines())
        # Allowed and ignored in the fixture, so absent here: includes of the module itself
        # or one below (quoted, angled, bare, relative), Qt and generated headers, a
        # commented-out include, and a module commented out in the CMake file.
        self.assertEqual(places, sorted([
            "src/core/Clock.h:6",        # core -> lists
            "src/tabledb/Table.cpp:6",   # tabledb -> <lists/...>
            "src/tabledb/Rows.cpp:2",    # tabledb -> ../lists/ beside it
            "service/Server.cpp:3",      # the service may use core only
            "tablib/Strip.h:4",          # the tab-strip library uses no module
        ]))
        self.assertIn('src/core/Clock.h:6: core includes "lists/Query.h" of lists, which comes after it '
                      "in the module order (core < tabledb < lists)", result.stdout)

    def test_a_tree_in_order_passes(self):
        with tempfile.TemporaryDirectory() as root:
            shutil.copytree(FIXTURE, root, dirs_exist_ok=True)
            for path, line in [("src/core/Clock.h", 6), ("src/tabledb/Table.cpp", 6), ("src/tabledb/Rows.cpp", 2),
                               ("service/Server.cpp", 3), ("tablib/Strip.h", 4)]:
                full = os.path.join(root, path)
                with open(full) as f:
                    lines = f.readlines()
                del lines[line - 1]
                with open(full, "w") as f:
                    f.writelines(lines)
            result = run_checker(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout, "")

    def test_the_order_comes_from_the_cmake_file(self):
        # Swapping two modules in the build turns the allowed includes into faults.
        with tempfile.TemporaryDirectory() as root:
            shutil.copytree(FIXTURE, root, dirs_exist_ok=True)
            cmake = os.path.join(root, "CMakeLists.txt")
            with open(cmake) as f:
                text = f.read()
            with open(cmake, "w") as f:
                f.write(text.replace("add_subdirectory(src/core)\n", "").replace(
                    "add_subdirectory(src/lists)\n", "add_subdirectory(src/lists)\nadd_subdirectory(src/core)\n"))
            result = run_checker(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("src/tabledb/Table.h:3: tabledb includes \"core/Clock.h\" of core", result.stdout)
            self.assertIn("(tabledb < lists < core)", result.stdout)

    def test_a_tree_it_cannot_read_fails_rather_than_passing(self):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
                f.write("add_subdirectory(sources/core)\n")
            result = run_checker(root)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("adds no src/<module> folder", result.stderr)

            with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
                f.write("add_subdirectory(src/core)\n")
            result = run_checker(root)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("nothing was checked", result.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Tests of the layering check on a small project written for each case."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import check_layering  # noqa: E402

BASE = {
    "low/CMakeLists.txt": "vornak_library(vornak_low SOURCES low.cpp)\n"
                          "vornak_test(low_test low_test.cpp LIBS vornak_low)\n",
    "low/low.h": "#pragma once\n",
    "low/low.cpp": '#include "low/low.h"\n',
    "low/low_test.cpp": '#include "low/low.h"\n',
    "high/CMakeLists.txt": "# the upper area\nvornak_library(vornak_high\n  SOURCES high.cpp only_header.h\n"
                           "  DEPS vornak_low)\n",
    "high/high.h": '#pragma once\n#include "low/low.h"\n',
    "high/high.cpp": '#include "high/high.h"\n',
    "high/only_header.h": "#pragma once\n",
    "app/CMakeLists.txt": "add_executable(app main.cpp)\ntarget_link_libraries(app PRIVATE vornak_high)\n",
    "app/main.cpp": '#include "high/high.h"\n',
    # A test-only library beside the low area, used by its test; a source listed through a
    # variable that takes another value in the other branch.
    "low/fake.h": '#pragma once\n#include "low/low.h"\n',
    "low/fake.cpp": '#include "low/fake.h"\n',
    "low/low_linux.cpp": '#include "low/low.h"\n',
    "low/low_other.cpp": '#include "low/low.h"\n',
    "low/CMakeLists.txt": "if(LINUX)\n  set(os_source low_linux.cpp)\nelse()\n  set(os_source low_other.cpp)\n"
                          "endif()\nvornak_library(vornak_low SOURCES low.cpp ${os_source})\n"
                          "vornak_library(vornak_fake TESTING SOURCES fake.cpp DEPS vornak_low)\n"
                          "vornak_test(low_test low_test.cpp test_only.h LIBS vornak_low vornak_fake)\n",
    "low/test_only.h": '#pragma once\n#include "low/fake.h"\n',
    "low/low_test.cpp": '#include "low/low.h"\n#include "low/fake.h"\n#include "test_only.h"\n',
}


class LayeringCheck(unittest.TestCase):
    def run_on(self, changes):
        files = dict(BASE, **changes)
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            return check_layering.check(root)

    def test_declared_layers_pass(self):
        self.assertEqual(self.run_on({}), [])

    def test_violations_are_named_with_file_and_line(self):
        cases = [
            ("header includes upward", {"low/low.h": '#pragma once\n\n#include "high/high.h"\n'},
             "low/low.h:3: includes high/high.h of vornak_high, which vornak_low does not depend on"),
            ("test includes an area its LIBS leave out", {"low/low_test.cpp": '#include "high/only_header.h"\n'},
             "low/low_test.cpp:1: includes high/only_header.h of vornak_high, which low_test does not depend on"),
            ("program reaches past its libraries", {"app/main.cpp": '#include "low/low.h"\n'},
             "app/main.cpp:1: includes low/low.h of vornak_low, which app does not depend on"),
            ("dependency on a library that does not exist",
             {"app/CMakeLists.txt": "add_executable(app main.cpp)\n"
                                    "target_link_libraries(app PRIVATE vornak_high vornak_gone)\n"},
             "app depends on unknown vornak_gone"),
            ("source listed through a variable includes upward",
             {"low/low_other.cpp": '#include "high/high.h"\n'},
             "low/low_other.cpp:1: includes high/high.h of vornak_high, which vornak_low does not depend on"),
            ("include spelt relative to the file's folder",
             {"low/low.cpp": '#include "../high/high.h"\n'},
             "low/low.cpp:1: includes high/high.h of vornak_high, which vornak_low does not depend on"),
            ("sources listed through a variable the check cannot read",
             {"app/CMakeLists.txt": "add_executable(app main.cpp ${GENERATED})\n"
                                    "target_link_libraries(app PRIVATE vornak_high)\n"},
             "app/CMakeLists.txt:1: the sources of app use a variable the check cannot read"),
            ("production library depends on a test-only one",
             {"high/CMakeLists.txt": "vornak_library(vornak_high SOURCES high.cpp only_header.h\n"
                                     "  DEPS vornak_low vornak_fake)\n"},
             "high/CMakeLists.txt:1: production library vornak_high depends on the test-only vornak_fake"),
            ("production library includes a test-only header",
             {"high/CMakeLists.txt": "vornak_library(vornak_high SOURCES high.cpp only_header.h\n"
                                     "  DEPS vornak_low vornak_fake)\n",
              "high/high.cpp": '#include "high/high.h"\n#include "low/fake.h"\n'},
             "high/high.cpp:2: includes low/fake.h of the test-only vornak_fake, which the production "
             "library vornak_high may not use"),
            ("header no target declares", {"high/stray.h": "#pragma once\n"},
             "high/stray.h: no target declares this header"),
            ("header two targets list",
             {"app/CMakeLists.txt": "add_executable(app main.cpp ../high/only_header.h)\n"
                                    "target_link_libraries(app PRIVATE vornak_high)\n"},
             "listed by both"),
        ]
        for name, changes, want in cases:
            with self.subTest(name):
                problems = self.run_on(changes)
                self.assertTrue(any(want in p for p in problems), problems)

    def test_cycle_between_libraries(self):
        problems = self.run_on({"low/CMakeLists.txt": "vornak_library(vornak_low SOURCES low.cpp DEPS vornak_high)\n"})
        self.assertIn("library dependencies form a cycle: vornak_high -> vornak_low -> vornak_high", problems)


if __name__ == "__main__":
    unittest.main()

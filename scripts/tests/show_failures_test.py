#!/usr/bin/env python3
"""show-failures on a JUnit file of failed tests, written the way CTest
writes them: one whose output holds a ThreadSanitizer report in the runtime's
own layout (frames shortened) far above its end, one with an assertion's
failure followed by a long log, one with UndefinedBehaviorSanitizer's one-line
report. What says why each failed must be printed, even when the end of the
output says nothing of it."""
import html
import io
import os
import runpy
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))


def load():
    """The script's functions (its file has no .py name to import it by)."""
    return runpy.run_path(os.path.join(HERE, "..", "show-failures"))


STD = "/usr/bin/../lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/bits"
REPORT = f"""==================
WARNING: ThreadSanitizer: data race (pid=22044)
  Write of size 8 at 0x7b5000000938 by main thread (mutexes: write M0):
    #0 std::_Rb_tree_header::_M_reset() {STD}/stl_tree.h:208:27 (t+0xd515d) (BuildId: 8df3)
    #1 std::map<int, int>::clear() {STD}/stl_map.h:1133:16 (t+0xd4518) (BuildId: 8df3)
    #2 Registry::forget(int) /src/lib/Registry.cpp:41:9 (t+0xd4518) (BuildId: 8df3)
    #3 Session::stop() /src/lib/Session.cpp:97:5 (t+0xd4518) (BuildId: 8df3)
    #4 std::function<void ()>::operator()() const {STD}/std_function.h:591:9 (t+0x1)

  Previous read of size 8 at 0x7b5000000938 by thread T2:
    #0 std::map<int, int>::find(int const&) {STD}/stl_map.h:1171:21 (t+0xd4b76) (BuildId: 8df3)
    #1 Registry::name(int) /src/lib/Registry.cpp:22:14 (t+0xd4b76) (BuildId: 8df3)
    #2 Session::progress() /src/lib/Session.cpp:227:29 (t+0xd4b76) (BuildId: 8df3)
    #3 <null> <null> (libstdc++.so.6+0xd44a2) (BuildId: 289e)

  Location is heap block of size 64 at 0x7b5000000900 allocated by main thread:
    #0 operator new(unsigned long) <null> (t+0xd2f0b) (BuildId: 8df3)
    #1 Session::Session() /src/lib/Session.cpp:12:3 (t+0xd2f0b) (BuildId: 8df3)

  Mutex M0 (0x7b5000000930) created at:
    #0 pthread_mutex_lock <null> (t+0xa297a) (BuildId: 8df3)
    #1 Session::stop() /src/lib/Session.cpp:95:29 (t+0x268c57) (BuildId: 8df3)

  Thread T2 (tid=22046, running) created by main thread at:
    #0 pthread_create <null> (t+0x5350d) (BuildId: 8df3)
    #1 Session::start() /src/lib/Session.cpp:115:70 (t+0xd44e4) (BuildId: 8df3)

SUMMARY: ThreadSanitizer: data race {STD}/stl_tree.h:208:27 in _M_reset
=================="""

ASSERTION = """/src/lib/tests/vod_test.cpp:402: Failure
Expected: (c.Stream().size()) >= (30000u), actual: 0 vs 30000
Google Test trace:
/src/lib/tests/vod_test.cpp:392: reset"""

UNDEFINED = (
    "/src/lib/src/Packet.cpp:88:17: runtime error: shift exponent 33 is too large for 32-bit "
    "type 'int'\nSUMMARY: UndefinedBehaviorSanitizer: undefined-behavior /src/lib/src/Packet.cpp:88:17"
)


def junit(cases):
    rows = "".join(
        f'<testcase name="{name}" status="fail" time="2.5">'
        f"<system-out>{html.escape(out)}</system-out></testcase>"
        for name, out in cases
    )
    return f'<?xml version="1.0"?><testsuite tests="{len(cases)}">{rows}</testsuite>'


class ShowFailures(unittest.TestCase):
    def run_on(self, cases):
        main = load()["main"]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.xml")
            with open(path, "w") as f:
                f.write(junit(cases))
            out = io.StringIO()
            with redirect_stdout(out):
                rc = main([path])
        return rc, out.getvalue()

    def test_the_cause_is_printed_though_the_end_of_the_output_hides_it(self):
        log = "\n".join(f"[INF] line {i}" for i in range(400))
        rc, out = self.run_on(
            [
                ("lib_test.Session.Progress", "[ RUN ]\n" + REPORT + "\n" + log),
                ("lib_test.Vod.BrokenLinks", "[ RUN ]\n" + ASSERTION + "\n" + log),
                ("lib_test.Packet.Shift", "[ RUN ]\n" + UNDEFINED + "\n" + log),
            ]
        )
        self.assertEqual(rc, 1)
        why = [case.split("--- the end of its output:")[0] for case in out.split("=== failed: ")[1:]]
        self.assertEqual(len(why), 3)
        race, failure, undefined = why
        # Both accesses with the frames of our own code, and where the
        # thread and the mutex came from.
        for text in (
            "WARNING: ThreadSanitizer: data race",
            "Write of size 8 at 0x7b5000000938 by main thread (mutexes: write M0):",
            "#2 Registry::forget(int) /src/lib/Registry.cpp:41:9",
            "Previous read of size 8 at 0x7b5000000938 by thread T2:",
            "#2 Session::progress() /src/lib/Session.cpp:227:29",
            "Mutex M0 (0x7b5000000930) created at:",
            "Thread T2 (tid=22046, running) created by main thread at:",
            "#1 Session::start() /src/lib/Session.cpp:115:70",
            "SUMMARY: ThreadSanitizer: data race",
        ):
            self.assertIn(text, race)
        # The top frame stays even inside the standard library; the
        # library's frames below it and the build ids do not.
        self.assertIn("#0 std::_Rb_tree_header::_M_reset()", race)
        self.assertNotIn("std_function.h", race)
        self.assertNotIn("BuildId", race)
        self.assertIn("actual: 0 vs 30000", failure)
        self.assertIn("vod_test.cpp:392: reset", failure)
        self.assertIn("Packet.cpp:88:17: runtime error: shift exponent 33", undefined)
        self.assertNotIn("line 399", failure.split("--- why:")[1])

    def test_an_output_without_a_known_cause_shows_its_end_alone(self):
        rc, out = self.run_on([("lib_test.A.B", "\n".join(f"l{i}" for i in range(100)))])
        self.assertEqual(rc, 1)
        self.assertNotIn("--- why:", out)
        self.assertIn("... (70 lines before)", out)
        self.assertTrue(out.rstrip().endswith("l99"))

    def test_many_reports_are_counted_past_the_first_ones(self):
        rc, out = self.run_on([("lib_test.A.B", "\n".join([REPORT] * 5))])
        why = out.split("--- why:")[1].split("--- the end of its output:")[0]
        self.assertEqual(why.count("WARNING: ThreadSanitizer"), 3)
        self.assertIn("(2 sanitizer reports more)", out)


if __name__ == "__main__":
    sys.exit(unittest.main())

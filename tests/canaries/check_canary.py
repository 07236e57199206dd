#!/usr/bin/env python3
"""A check that always fails, run the way the release checks are (tests/package): the canary of
that way, which fails the run should CTest not see it fail. Takes their arguments."""

import sys
import unittest


class Canary(unittest.TestCase):
    def test_fails_where_the_checks_run(self):
        self.fail("the canary fails on purpose")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)

"""A host test that always fails, run the way the host's Python tests are (unittest discover):
the canary of that way, which fails the run should CTest not see it fail."""

import unittest


class Canary(unittest.TestCase):
    def test_fails_where_the_host_tests_run(self):
        self.fail("the canary fails on purpose")

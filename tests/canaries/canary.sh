#!/usr/bin/env bash
# A shell test that always fails, run the way the shell tests are: the canary of that way, which
# fails the run should CTest not see it fail.
echo "the canary fails on purpose"
exit 1

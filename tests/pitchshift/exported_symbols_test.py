"""The built library exports exactly the four C functions, under the file
name the server looks for.

Usage: exported_symbols_test.py LIBRARY EXPECTED_FILE_NAME
"""

import os
import subprocess
import sys
import unittest

LIBRARY = ""
EXPECTED_NAME = ""


class ExportedSymbolsTest(unittest.TestCase):
    def test_file_name_has_no_lib_prefix(self):
        self.assertEqual(os.path.basename(LIBRARY), EXPECTED_NAME)
        self.assertEqual(os.path.basename(os.path.dirname(LIBRARY)), "server")

    def test_exactly_the_four_functions(self):
        listing = subprocess.run(["nm", "-D", "--defined-only", LIBRARY],
                                 check=True, capture_output=True, text=True).stdout
        symbols = {}
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) >= 3:
                symbols[fields[2]] = fields[1]
        self.assertEqual(symbols, {"ss_new": "T", "ss_delete": "T",
                                   "ss_latency": "T", "ss_process": "T"})


if __name__ == "__main__":
    LIBRARY, EXPECTED_NAME = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])

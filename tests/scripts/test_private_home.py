"""What every test runs in (tests/with-private-home.sh): a home folder and
XDG folders of its own, fresh and private, never the account's own."""

import os
import pwd
import stat
import unittest

VARIABLES = ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")


class PrivateHomeTest(unittest.TestCase):
    def test_home_and_xdg_folders_are_fresh_and_private(self):
        home = os.environ.get("HOME", "")
        account = pwd.getpwuid(os.getuid()).pw_dir
        self.assertTrue(os.path.isdir(home), home)
        self.assertNotEqual(os.path.realpath(home), os.path.realpath(account))
        self.assertEqual(stat.S_IMODE(os.stat(home).st_mode), 0o700)
        found = []
        for variable in VARIABLES:
            folder = os.environ.get(variable, "")
            self.assertTrue(folder.startswith(home + os.sep), "%s=%s" % (variable, folder))
            self.assertTrue(os.path.isdir(folder), folder)
            found += [os.path.join(folder, name) for name in os.listdir(folder)]
        # Made for this run: nothing in them yet.
        self.assertEqual(found, [])
        runtime = os.stat(os.environ["XDG_RUNTIME_DIR"])
        self.assertEqual(stat.S_IMODE(runtime.st_mode), 0o700)
        self.assertEqual(runtime.st_uid, os.getuid())


if __name__ == "__main__":
    unittest.main()

"""scripts/run.sh as a person runs it on a fresh clone: what it prints, in
order. It runs from a copy of scripts/ in a temporary folder, with stand-ins
for dpkg-query, CMake and the program first on PATH."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("TIVORO_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")


def writeProgram(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.root = self.temporary.name
        self.clone = os.path.join(self.root, "clone")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.clone, "scripts"))
        self.tools = os.path.join(self.root, "tools")
        # Every package is there.
        writeProgram(os.path.join(self.tools, "dpkg-query"), "#!/bin/sh\nprintf 'install ok installed'\n")
        writeProgram(os.path.join(self.tools, "cmake"),
                     "#!/bin/sh\n"
                     "case \"$1\" in\n"
                     "--build) echo '[1/2] Building CXX object admin/main.cpp.o'\n"
                     "         echo '[2/2] Linking CXX executable bin/TivoroAdmin'\n"
                     "         mkdir -p build/bin\n"
                     "         printf '#!/bin/sh\\necho \"riga del programma $*\"\\n' > build/bin/TivoroAdmin\n"
                     "         chmod +x build/bin/TivoroAdmin ;;\n"
                     "*) echo '-- Configuring done'; echo '-- Generating done' ;;\n"
                     "esac\n")

    def tearDown(self):
        self.temporary.cleanup()

    def test_shows_the_set_up_and_the_build_then_the_program(self):
        env = dict(os.environ)
        env["PATH"] = self.tools + os.pathsep + env.get("PATH", "")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run(["bash", os.path.join(self.clone, "scripts", "run.sh")], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        output = result.stdout.decode("utf-8")
        self.assertEqual(result.returncode, 0, output)
        lines = output.splitlines()
        expected = ["install-deps: all ", "-- Configuring done", "[1/2] Building", "[2/2] Linking",
                    "riga del programma"]
        positions = []
        for start in expected:
            found = [i for i, line in enumerate(lines) if line.startswith(start)]
            self.assertTrue(found, "no line starting with %r in:\n%s" % (start, output))
            positions.append(found[0])
        self.assertEqual(positions, sorted(positions), output)
        self.assertEqual(lines[positions[-1]], "riga del programma --headless", output)

    def test_with_a_display_starts_the_tray_application(self):
        for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
            env = dict(os.environ)
            env["PATH"] = self.tools + os.pathsep + env.get("PATH", "")
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            env[variable] = ":9" if variable == "DISPLAY" else "wayland-0"
            result = subprocess.run(["bash", os.path.join(self.clone, "scripts", "run.sh"), "-sostituisci"], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            output = result.stdout.decode("utf-8")
            self.assertEqual(result.returncode, 0, output)
            self.assertEqual(output.splitlines()[-1], "riga del programma -sostituisci", output)


if __name__ == "__main__":
    unittest.main()

"""scripts/run.sh, test.sh and install-deps.sh as a person runs them on a
fresh clone: what they print, in order, and what they ask the package tools
for. They run from a copy of scripts/ in a temporary folder, with stand-ins
for dpkg-query, apt-get, sudo, id, CMake, ctest and the programs first on
PATH; nothing is installed or built."""

import collections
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


class ScriptsTest(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.root = self.temporary.name
        self.clone = os.path.join(self.root, "clone")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.clone, "scripts"))
        self.tools = os.path.join(self.root, "tools")
        self.log = os.path.join(self.root, "log")
        # Installed unless named in STUB_MISSING; every question is logged.
        writeProgram(os.path.join(self.tools, "dpkg-query"),
                     "#!/bin/sh\n"
                     "for p; do last=\"$p\"; done\n"
                     "echo \"$last\" >> \"$STUB_LOG.dpkg-query\"\n"
                     "case \" $STUB_MISSING \" in *\" $last \"*) exit 1 ;; esac\n"
                     "printf 'install ok installed'\n")
        writeProgram(os.path.join(self.tools, "cmake"),
                     "#!/bin/sh\n"
                     "echo \"cmake $*\" >> \"$STUB_LOG.cmake\"\n"
                     "case \"$1\" in\n"
                     "--build) echo '[1/2] Building CXX object admin/main.cpp.o'\n"
                     "         echo '[2/2] Linking CXX executable bin/TivoroAdmin'\n"
                     "         mkdir -p build/bin/resources/bin\n"
                     "         printf '#!/bin/sh\\necho \"riga del programma $*\"\\n' > build/bin/TivoroAdmin\n"
                     "         printf '#!/bin/sh\\necho \"trascrivi $*\"\\nexit ${STUB_TRASCRIVI_STATUS:-0}\\n'"
                     " > build/bin/resources/bin/trascrivi-linux-x86_64\n"
                     "         chmod +x build/bin/TivoroAdmin build/bin/resources/bin/trascrivi-linux-x86_64 ;;\n"
                     "*) echo '-- Configuring done'; echo '-- Generating done' ;;\n"
                     "esac\n")
        writeProgram(os.path.join(self.tools, "ctest"), "#!/bin/sh\necho \"ctest $*\"\n")
        writeProgram(os.path.join(self.tools, "id"),
                     "#!/bin/sh\n[ \"$1\" = -u ] && [ -n \"$STUB_UID\" ] && { echo \"$STUB_UID\"; exit 0; }\n"
                     "exec /usr/bin/id \"$@\"\n")
        # Like sudo's env_reset: the command gets a clean environment.
        writeProgram(os.path.join(self.tools, "sudo"),
                     "#!/bin/sh\necho \"sudo $*\" >> \"$STUB_LOG.sudo\"\n"
                     "exec env -i PATH=\"$PATH\" \"$@\"\n")
        writeProgram(os.path.join(self.tools, "apt-get"),
                     "#!/bin/sh\necho \"apt-get $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-unset}\"\n")

    def tearDown(self):
        self.temporary.cleanup()

    def run_script(self, name, *arguments, **settings):
        env = dict(os.environ)
        env["PATH"] = self.tools + os.pathsep + env.get("PATH", "")
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "DEBIAN_FRONTEND", "STUB_UID", "STUB_MISSING",
                         "STUB_TRASCRIVI_STATUS"):
            env.pop(variable, None)
        env["STUB_LOG"] = self.log
        env.update(settings)
        result = subprocess.run(["bash", os.path.join(self.clone, "scripts", name)] + list(arguments), env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return result.returncode, result.stdout.decode("utf-8")

    def logged(self, tool):
        try:
            with open(self.log + "." + tool) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def assertInOrder(self, output, starts):
        lines = output.splitlines()
        positions = []
        for start in starts:
            found = [i for i, line in enumerate(lines) if line.startswith(start)]
            self.assertTrue(found, "no line starting with %r in:\n%s" % (start, output))
            positions.append(found[0])
        self.assertEqual(positions, sorted(positions), output)
        return lines

    def test_run_shows_the_set_up_the_build_and_the_model_then_the_program(self):
        code, output = self.run_script("run.sh")
        self.assertEqual(code, 0, output)
        lines = self.assertInOrder(output, ["install-deps: all ", "-- Configuring done", "[1/2] Building",
                                            "[2/2] Linking", "trascrivi --installa-modello", "riga del programma"])
        self.assertEqual(lines[-1], "riga del programma --headless", output)
        # The product alone: no test tools asked for, the tests left out.
        asked = self.logged("dpkg-query")
        self.assertIn("qt6-base-dev", asked)
        for tool in ("lxqt-panel", "valgrind", "clang", "festival", "lintian", "pocketsphinx-en-us"):
            self.assertNotIn(tool, asked)
        self.assertIn("-DTIVORO_TESTS=OFF", self.logged("cmake")[0])

    def test_without_the_whisper_model_run_installs_pocketsphinx_and_goes_on(self):
        code, output = self.run_script("run.sh", STUB_TRASCRIVI_STATUS="5", STUB_MISSING="pocketsphinx-en-us")
        self.assertEqual(code, 0, output)
        lines = self.assertInOrder(output, ["trascrivi --installa-modello", "run: without a Whisper model",
                                            "install-deps: installing 1 package: pocketsphinx-en-us",
                                            "riga del programma"])
        self.assertEqual(lines[-1], "riga del programma --headless", output)

    def test_with_a_display_run_starts_the_tray_application(self):
        for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
            code, output = self.run_script("run.sh", "-sostituisci",
                                           **{variable: ":9" if variable == "DISPLAY" else "wayland-0"})
            self.assertEqual(code, 0, output)
            self.assertEqual(output.splitlines()[-1], "riga del programma -sostituisci", output)

    def test_tests_bring_their_tools_and_a_later_run_keeps_them(self):
        code, output = self.run_script("test.sh", "-R", "X")
        self.assertEqual(code, 0, output)
        self.assertEqual(output.splitlines()[-1], "ctest --preset default -R X", output)
        asked = self.logged("dpkg-query")
        for tool in ("qt6-base-dev", "lxqt-panel", "valgrind", "clang", "festival", "lintian", "pocketsphinx-en-us"):
            self.assertIn(tool, asked)
        self.assertIn("-DTIVORO_TESTS=ON", self.logged("cmake")[0])

        # A build folder that has the tests keeps them when run.sh builds.
        os.makedirs(os.path.join(self.clone, "build"), exist_ok=True)
        with open(os.path.join(self.clone, "build", "CMakeCache.txt"), "w") as f:
            f.write("TIVORO_TESTS:BOOL=ON\n")
        os.remove(self.log + ".cmake")
        code, output = self.run_script("run.sh")
        self.assertEqual(code, 0, output)
        self.assertIn("-DTIVORO_TESTS=ON", self.logged("cmake")[0])

    def test_install_deps_through_sudo_keeps_apt_quiet_and_names_each_package_once(self):
        # sox is in more than one list.
        missing = ["sox", "lxqt-panel", "cmake"]
        code, output = self.run_script("install-deps.sh", "tests", STUB_UID="1000", STUB_MISSING=" ".join(missing))
        self.assertEqual(code, 0, output)
        installing = [line for line in output.splitlines() if line.startswith("install-deps: installing ")]
        self.assertEqual(len(installing), 1, output)
        named = installing[0].split(": ", 2)[2].split()
        self.assertEqual(collections.Counter(named), collections.Counter(missing), output)
        self.assertTrue(installing[0].startswith("install-deps: installing 3 packages: "), output)
        apt = [line for line in output.splitlines() if line.startswith("apt-get ")]
        self.assertEqual(len(apt), 2, output)
        for line in apt:
            self.assertTrue(line.endswith(" DEBIAN_FRONTEND=noninteractive"), output)
        self.assertEqual(len(self.logged("sudo")), 2)

    def test_install_deps_refuses_a_list_that_does_not_exist(self):
        code, output = self.run_script("install-deps.sh", "tset")
        self.assertEqual(code, 2, output)
        self.assertIn("scripts/packages/tset/", output)
        self.assertEqual(self.logged("dpkg-query"), [])


if __name__ == "__main__":
    unittest.main()

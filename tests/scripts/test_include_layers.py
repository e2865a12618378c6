"""scripts/check-include-layers.py as the build runs it: on small trees of
its own, one wrong include at a time, and on copies of the real parts with
an include that climbs added on purpose."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("TIVORO_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
CHECK = os.path.join(SOURCE, "scripts", "check-include-layers.py")
PARTS = ("admin", "transcriber", "pitchshift", "common", "cpu")

# low under mid under high; side beside mid, on low; wire, one file in
# mid/, below both mid and side.
TABLE = """\
# layer  files       -> may include
low      low/
wire     mid/Wire.h  -> low
mid      mid/        -> low wire
side     side/       -> low wire
high     high/       -> mid
"""

TREE = {
    "low/Low.h": "#pragma once\n",
    "low/Low.cpp": '#include "low/Low.h"\n',
    "mid/Mid.h": '#pragma once\n#include "low/Low.h"\n',
    "mid/Wire.h": '#pragma once\n#include "low/Low.h"\n',
    "side/Side.h": '#pragma once\n#include "mid/Wire.h"\n',
    "high/High.h": '#pragma once\n#include "mid/Mid.h"\n',
}


def write(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run(folder, *parts):
    return subprocess.run([sys.executable, "-B", CHECK, *parts], cwd=folder,
                          capture_output=True, text=True, timeout=120)


class FixtureTreeTest(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.folder = self.temporary.name
        self.part = os.path.join(self.folder, "part")

    def tearDown(self):
        self.temporary.cleanup()

    # The tree afresh with these files added or changed, checked.
    def check(self, files, table=TABLE, *options):
        shutil.rmtree(self.part, ignore_errors=True)
        write(self.part, dict(TREE, **{"layers.txt": table}, **files))
        return run(self.folder, *options, "part")

    def test_includes_that_point_down_pass(self):
        cases = {
            "one layer down": {"high/High.cpp": '#include "mid/Mid.h"\n'},
            "two layers down, through mid's arrow": {"high/High.cpp": '#include "low/Low.h"\n'},
            "the own layer": {"mid/Mid.cpp": '#include "mid/Mid.h"\n'},
            "a file-sized layer below its folder's": {"mid/Mid.cpp": '#include "mid/Wire.h"\n'},
            "another part's or a library's header": {"high/High.cpp": '#include "zlib.h"\n#include "x/y.h"\n'},
            "an include up inside comments and a raw string": {"low/Low.cpp": (
                '// #include "high/High.h"\n'
                '/* old:\n#include "high/High.h"\n*/\n'
                'const char* text = R"(\n#include "high/High.h"\n)";\n')},
        }
        for name, files in cases.items():
            with self.subTest(name):
                result = self.check(files)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")

    def test_wrong_includes_fail_with_file_line_and_arrow(self):
        cases = {
            "an arrow up": (
                {"low/Low.cpp": '#include "low/Low.h"\n\n#include "high/High.h"\n'},
                'part/low/Low.cpp:3: low -> high: "high/High.h" points up the layers'),
            "an arrow up to the layer above": (
                {"mid/Mid.cpp": '#include "high/High.h"\n'},
                'part/mid/Mid.cpp:1: mid -> high: "high/High.h" points up the layers'),
            "sideways, where the table declares no arrow": (
                {"side/Side.cpp": '#include "mid/Mid.h"\n'},
                'part/side/Side.cpp:1: side -> mid: "mid/Mid.h" points sideways'),
            "the file-sized layer into its folder's": (
                {"mid/Wire.h": '#pragma once\n#include "mid/Mid.h"\n'},
                'part/mid/Wire.h:2: wire -> mid: "mid/Mid.h" points up the layers'),
            "named from the including file's folder": (
                {"mid/Mid.cpp": '#include "Mid.h"\n'},
                'part/mid/Mid.cpp:1: "Mid.h" is named from the including file\'s folder; '
                'name it from part/: "mid/Mid.h"'),
            "climbing out with ..": (
                {"high/High.cpp": '#include "../low/Low.h"\n'},
                'part/high/High.cpp:1: "../low/Low.h" is named from the including file\'s folder'),
            "a file that belongs to no layer": (
                {"other/Other.cpp": '#include "low/Low.h"\n'},
                "part/other/Other.cpp: belongs to no layer of part/layers.txt"),
            # A "/*" in a string or after a character literal starts no
            # comment that would hide the line after it.
            "an arrow up after literals that look like comments": (
                {"low/Low.cpp": 'const char* a = "/*"; auto b = u\'/\'; int c = 1\'000;\n'
                                '#include "high/High.h"\n// */\n'},
                'part/low/Low.cpp:2: low -> high'),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                result = self.check(files)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr)
                self.assertIn("include layers: 1 wrong include\n", result.stderr)

    def test_a_table_that_cannot_be_layers_is_refused(self):
        cases = {
            "a circle": ("low low/ -> high\nhigh high/ -> low\n", "the layers form a circle"),
            "an arrow to no layer": ("low low/\nhigh high/ -> middle\n", "high may include middle, which is no layer"),
            "a layer twice": ("low low/\nlow high/\n", "layer low is declared twice"),
            "a file in two layers alike": ("low low/\nhigh low/\n", "is in low (low/) and high (low/) alike"),
            "an arrow to a part that is not checked": ("low low/ -> @elsewhere\n", "the part elsewhere/, which is not checked"),
        }
        for name, (table, expected) in cases.items():
            with self.subTest(name):
                result = self.check({}, table)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(expected, result.stderr)

    def test_another_part_is_included_only_where_an_arrow_names_it(self):
        base = {"base/layers.txt": "things  things/\n", "base/things/Thing.h": "#pragma once\n"}
        table = TABLE.replace("mid      mid/        -> low wire", "mid      mid/        -> low wire @base")
        cases = {
            "the layer that names it": ({"mid/Mid.cpp": '#include "things/Thing.h"\n'}, 0, ""),
            "a layer above it, through its arrow": ({"high/High.cpp": '#include "things/Thing.h"\n'}, 0, ""),
            "a layer that does not": (
                {"low/Low.cpp": '#include "things/Thing.h"\n'}, 1,
                'part/low/Low.cpp:1: low -> base/: "things/Thing.h" is a header of base/, '
                'which part/layers.txt does not let low include'),
            "the part below reaching up": (
                {"../base/things/Thing.h": '#pragma once\n#include "mid/Mid.h"\n'}, 1,
                'base/things/Thing.h:2: things -> part/: "mid/Mid.h" is a header of part/'),
        }
        for name, (files, status, expected) in cases.items():
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.folder, "base"), ignore_errors=True)
                write(self.folder, base)
                result = self.check(files, table, "base")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(expected, result.stderr)

    def test_the_stamp_is_written_only_when_every_include_is_right(self):
        stamp = os.path.join(self.folder, "stamp")
        self.assertEqual(self.check({"low/Low.cpp": '#include "high/High.h"\n'}, TABLE, "--stamp", stamp).returncode, 1)
        self.assertFalse(os.path.exists(stamp))
        self.assertEqual(self.check({}, TABLE, "--stamp", stamp).returncode, 0)
        self.assertTrue(os.path.exists(stamp))


class RealTreeTest(unittest.TestCase):
    """The parts' own tables forbid the arrows they are there to forbid."""

    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.folder = self.temporary.name
        for part in PARTS:
            shutil.copytree(os.path.join(SOURCE, part), os.path.join(self.folder, part))

    def tearDown(self):
        self.temporary.cleanup()

    def test_the_tree_as_it_is_passes(self):
        result = run(self.folder, *PARTS)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_an_include_added_against_the_layers_fails(self):
        cases = [
            ("admin/supervision/EmbeddedServer.h", "app/Composition.h",
             'supervision -> app: "app/Composition.h" points up the layers'),
            ("admin/supervision/EmbeddedServer.cpp", "status/ServerStatus.h",
             "supervision -> status: \"status/ServerStatus.h\" points up the layers"),
            ("admin/status/ServerStatus.cpp", "ui/MenuContent.h", "status -> ui"),
            ("admin/ui/AdminApp.cpp", "platform/linux/LinuxPlatform.h", "ui -> platform-linux"),
            ("admin/platform/linux/LinuxPlatform.cpp", "supervision/EmbeddedServer.h",
             "platform-linux -> supervision"),
            ("admin/platform/UserDefaults.h", "edition/AdminEdition.h", "platform -> edition"),
            ("admin/menu/MenuItem.h", "status/ServerStatus.h", "menu -> status"),
            ("admin/panel/PanelWindow.cpp", "ui/AdminApp.h", "panel -> ui: \"ui/AdminApp.h\" points sideways"),
            ("admin/panel/PanelProtocol.h", "panel/PanelWindow.h", "panel-protocol -> panel"),
            ("transcriber/whisper/WhisperModel.cpp", "model/WhisperModelFiles.h", "whisper-engine -> model"),
            ("transcriber/whisper/kernels/ThreadPool.cpp", "whisper/WhisperModel.h", "kernels -> whisper-engine"),
            ("transcriber/model/HuggingFaceHub.cpp", "whisper/WhisperService.h", "model -> whisper-service"),
            ("transcriber/speech/SpeechService.h", "cli/Transcription.h", "speech -> cli"),
            ("admin/platform/linux/LinuxPlatformPaths.cpp", "places/TranscriberModelsFolder.h",
             "platform-linux -> common/"),
            ("transcriber/whisper/WhisperModel.cpp", "places/TranscriberModelsFolder.h", "whisper-engine -> common/"),
            ("common/places/TranscriberModelsFolder.h", "supervision/ServerFolders.h", "places -> admin/"),
            ("pitchshift/PitchShifter.cpp", "PhaseVocoderEngine.h", "shifter -> vocoder"),
            ("pitchshift/PhaseVocoderEngine.cpp", "PitchShifter.h", "vocoder -> shifter"),
            ("pitchshift/RealFft.cpp", "RubberBandEngine.h", "vocoder -> rubberband"),
            ("cpu/CpuDispatch.cpp", "FftPlan.h", "dispatch -> pitchshift/"),
            ("cpu/CpuDispatch.h", "whisper/kernels/CpuKernels.h", "dispatch -> transcriber/"),
            ("cpu/VectorTypes.h", "CpuDispatch.h", 'vectors -> dispatch: "CpuDispatch.h" points sideways'),
            ("pitchshift/PitchShifter.cpp", "CpuDispatch.h", "shifter -> cpu/"),
            ("transcriber/audio/SndfileAudioFile.cpp", "CpuDispatch.h", "audio -> cpu/"),
        ]
        for file, include, expected in cases:
            with self.subTest(file=file, include=include):
                path = os.path.join(self.folder, file)
                with open(path) as f:
                    original = f.read()
                lines = original.split("\n")
                # After the file's first include (or its #pragma once), where
                # a person would add one.
                at = next(i for i, line in enumerate(lines) if line.startswith(("#include", "#pragma"))) + 1
                lines.insert(at, '#include "%s"' % include)
                with open(path, "w") as f:
                    f.write("\n".join(lines))
                try:
                    result = run(self.folder, *PARTS)
                finally:
                    with open(path, "w") as f:
                        f.write(original)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("%s:%d: %s" % (file, at + 1, expected), result.stderr)


if __name__ == "__main__":
    unittest.main()

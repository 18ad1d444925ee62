"""The include check, on small trees with includes planted across its rules."""

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.join(os.environ['BRELLOW_SOURCE_DIR'], 'tools', 'layering'))
import check_layering  # noqa: E402

# Headers the planted includes can name.
HEADERS = [
    'Shared/QelBase/QelTrace.h',
    'Shared/QelEncoding/QelFilePath.h',
    'Shared/QelThread/Processor.h',
    'app/records/XFile.h',
    'app/media/MediaFileParser.h',
    'app/library/FileDatabase.h',
    'MusicTranscoder/PcmDecoder.h',
    'app/ui/Banner.h',
    'app/shell/MainWindow.h',
    'Core/ServerProcessor.h',
    'Core/upload/Upload.h',
    'Core/download/Download.h',
    'Core/HttpClients/HttpClient.h',
    'app/ui/AppUtils.h',
    'app/dialogs/OptionsDlg.h',
    'crashdump/exception_handler.h',
    'tests/support/TempFolder.h',
]


def make_tree(root, files):
    for path in HEADERS:
        write(root, path, '')
    for path, text in files.items():
        write(root, path, text)


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'a') as out:
        out.write(text)


class CheckLayeringTest(unittest.TestCase):
    def problems(self, files):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            return check_layering.check(root)

    def test_includes_down_the_graph_pass(self):
        self.assertEqual(self.problems({
            'app/library/Scan.cpp': '#include "app/media/MediaFileParser.h"\n#include "Shared/QelBase/QelTrace.h"\n',
            'app/media/Probe.cpp': '#include "app/records/XFile.h"\n#include <cstdio>\n#include "FLAC/all.h"\n',
            'Shared/QelPort/Port.cpp': '#include "Shared/QelEncoding/QelFilePath.h"\n',
            'app/shell/Window.cpp': '#include <QtWidgets/QWidget>\n#include <QString>\n'
                                    '#include "app/dialogs/OptionsDlg.h"\n#include "crashdump/exception_handler.h"\n',
            'app/dialogs/OptionsDlg.cpp': '#include <QDialog>\n#include "app/ui/AppUtils.h"\n'
                                          '#include "Core/ServerProcessor.h"\n',
            'app/ui/AppUtils.cpp': '#include <QtWidgets/QWidget>\n#include "Core/ServerProcessor.h"\n',
            'Core/Transcode.cpp': '#include "MusicTranscoder/PcmDecoder.h"\n#include "app/library/FileDatabase.h"\n',
            'MusicTranscoder/Decode.cpp': '#include "app/media/MediaFileParser.h"\n',
            'crashdump/writer.cpp': '#include "Shared/QelEncoding/QelFilePath.h"\n',
            # The engine's hub includes both pipelines; each includes the hub.
            'Core/Hub.cpp': '#include "Core/upload/Upload.h"\n#include "Core/download/Download.h"\n',
            'Core/upload/Step.cpp': '#include "Core/ServerProcessor.h"\n#include "Upload.h"\n',
            # Both pipelines stand on the HTTP layer.
            'Core/download/Fetch.cpp': '#include "Core/HttpClients/HttpClient.h"\n',
            'Core/upload/Send.cpp': '#include "Core/HttpClients/HttpClient.h"\n',
            'korvane/wyreform/io/coded_stream.cpp': '#include "coded_stream.h"\n',
            'korvane/wyreform/io/coded_stream.h': '',
            # Tests may include any layer.
            'tests/library/ScanTest.cpp': '#include "Core/ServerProcessor.h"\n#include <QString>\n',
        }), [])

    def test_each_rule_catches_its_planted_include(self):
        cases = [
            ('a lower layer includes a higher one', 'app/media/Planted.h', '#include "app/library/FileDatabase.h"',
             'app/media/Planted.h:2: media includes "app/library/FileDatabase.h" of library, which is above it'),
            ('the base library includes the application', 'Shared/QelBase/Planted.cpp',
             '#include "app/records/XFile.h"', 'qelbase includes "app/records/XFile.h" of records'),
            ('a sibling in the base library', 'Shared/QelEncoding/Planted.cpp', '#include "Shared/QelThread/Processor.h"',
             'qelencoding includes "Shared/QelThread/Processor.h" of qelthread'),
            ('the runtime includes the base library', 'korvane/wyreform/planted.cc',
             '#include "Shared/QelBase/QelTrace.h"', 'wyreform includes "Shared/QelBase/QelTrace.h" of qelbase'),
            ('Qt below the shell', 'Core/Planted.cpp', '#include <QString>', 'engine includes Qt header <QString>'),
            ('Qt by module path', 'app/library/Planted.cpp', '#include <QtCore/QDir>', 'library includes Qt header'),
            ('the library includes the transcoder', 'app/library/Planted.cpp', '#include "MusicTranscoder/PcmDecoder.h"',
             'library includes "MusicTranscoder/PcmDecoder.h" of transcoder'),
            ('the transcoder includes the library', 'MusicTranscoder/Planted.cpp',
             '#include "app/library/FileDatabase.h"', 'transcoder includes "app/library/FileDatabase.h" of library'),
            ('the engine includes the Qt pieces', 'Core/Planted.cpp', '#include "app/ui/Banner.h"',
             'engine includes "app/ui/Banner.h" of ui'),
            ('the Qt pieces include the dialogs', 'app/ui/Planted.cpp', '#include "app/dialogs/OptionsDlg.h"',
             'ui includes "app/dialogs/OptionsDlg.h" of dialogs'),
            ('the dialogs include the shell', 'app/dialogs/Planted.cpp', '#include "app/shell/MainWindow.h"',
             'dialogs includes "app/shell/MainWindow.h" of shell'),
            ('the dialogs include the crash-dump client', 'app/dialogs/Planted.cpp',
             '#include "crashdump/exception_handler.h"', 'dialogs includes "crashdump/exception_handler.h" of crashdump'),
            ('a folder of no target', 'app/status/Planted.cpp',
             '#include "app/shell/MainWindow.h"\n#include <QWidget>',
             'app/status/Planted.cpp: a program file in a folder of no target'),
            ('a file at the root', 'Planted.cpp', '#include "app/records/XFile.h"',
             'Planted.cpp: a program file in a folder of no target'),
            ('Qt widgets in the engine', 'Core/Planted.cpp', '#include <QtWidgets/QWidget>',
             'engine includes Qt header <QtWidgets/QWidget>'),
            ('the upload pipeline includes the download one', 'Core/upload/Planted.cpp',
             '#include "Core/download/Download.h"', 'engine includes "Core/download/Download.h" across rooms kept apart'),
            ('the download pipeline includes the upload one', 'Core/download/Planted.h',
             '#include "Core/upload/Upload.h"', 'engine includes "Core/upload/Upload.h" across rooms kept apart'),
            ('the HTTP layer includes the download pipeline', 'Core/HttpClients/Planted.h',
             '#include "Core/download/Download.h"',
             'engine includes "Core/download/Download.h" across rooms kept apart'),
            ('the HTTP layer includes the upload pipeline', 'Core/HttpClients/Planted.cpp',
             '#include "Core/upload/Upload.h"', 'engine includes "Core/upload/Upload.h" across rooms kept apart'),
            ('program code includes test code', 'Core/Planted.cpp', '#include "tests/support/TempFolder.h"',
             'engine includes test code "tests/support/TempFolder.h"'),
        ]
        for name, path, include, expected in cases:
            with self.subTest(name):
                problems = self.problems({path: '// planted\n' + include + '\n'})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_the_command_fails_on_a_planted_include_and_passes_without(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {'app/records/Record.cpp': '#include "app/media/MediaFileParser.h"\n'})
            output = io.StringIO()
            with redirect_stdout(output):
                self.assertEqual(check_layering.main(['check', root]), 1)
            self.assertIn('app/records/Record.cpp:1: records includes "app/media/MediaFileParser.h"',
                          output.getvalue())
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {'app/media/Parser.cpp': '#include "app/records/XFile.h"\n'})
            with redirect_stdout(io.StringIO()):
                self.assertEqual(check_layering.main(['check', root]), 0)


if __name__ == '__main__':
    unittest.main()

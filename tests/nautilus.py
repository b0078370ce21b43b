"""Nautilus's menu extension, as Nautilus uses it: its items for a selection, and what one runs.

The expected labels and command lines are the launcher's desktop actions, made from the same list.
"""
import configparser
import importlib.util
import os
import shlex
import sys
import tempfile

entries = sys.argv[1]
launcher = configparser.ConfigParser(interpolation=None, strict=True)
launcher.optionxform = str
launcher.read(os.path.join(entries, "applications/org.kelmo_resizer.KelmoResizer.desktop"),
              encoding="utf-8")
expected = []
for key in launcher["Desktop Entry"]["Actions"].rstrip(";").split(";"):
    action = launcher["Desktop Action " + key]
    command = shlex.split(action["Exec"])
    assert command[-1] == "%F", command
    expected.append((key, action["Name"], command[:-1]))

module = importlib.util.spec_from_file_location(
    "kelmo_resizer", os.path.join(entries, "nautilus-python/extensions/kelmo_resizer.py"))
extension = importlib.util.module_from_spec(module)
module.loader.exec_module(extension)

launched = []


class FakePopen:
    def __init__(self, arguments):
        launched.append(arguments)


extension.subprocess.Popen = FakePopen


class Location:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class File:
    """What Nautilus hands an extension for a selected file."""

    def __init__(self, path, mime, scheme="file"):
        self.path, self.mime, self.scheme = path, mime, scheme

    def get_uri_scheme(self):
        return self.scheme

    def is_directory(self):
        return self.mime == "inode/directory"

    def get_mime_type(self):
        return self.mime

    def get_location(self):
        return Location(self.path)


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


with tempfile.TemporaryDirectory() as folder:
    photo = File(os.path.join(folder, "été 2023.heic"), "image/heic")
    album = File(os.path.join(folder, "album"), "inode/directory")
    provider = extension.MenuKelmoResizer()
    items = provider.get_file_items([photo, album])
    check(len(items) == 1, "one submenu for a photo and a folder: %r" % items)
    menu = items[0]
    check(menu.props.label == "Kelmo Resizer", "submenu label: %r" % menu.props.label)
    shown = menu.props.menu.get_items()
    check([item.props.label for item in shown] == [name for _, name, _ in expected],
          "items: %r" % [item.props.label for item in shown])
    for item, (key, name, command) in zip(shown, expected):
        launched.clear()
        item.emit("activate")
        check(launched == [command + ["--", photo.path, album.path]],
              "%s runs %r" % (key, launched))
    # Anything else than local pictures and folders gets no menu.
    for others in ([File(os.path.join(folder, "notes.txt"), "text/plain")],
                   [photo, File(os.path.join(folder, "notes.txt"), "text/plain")],
                   [File("/photo.jpg", "image/jpeg", scheme="sftp")], []):
        check(provider.get_file_items(others) == [], "a menu for %r" % others)

for failure in failures:
    print("FAIL:", failure)
print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Prints the notices of the third-party code in a Qt source tree, as plain text for those who receive
the DLLs: for each entry of every qt_attribution.json under src/ (the libraries and plugins; tests and
examples are not shipped), its name, version, licence, copyright and the text of its licence file.

    qt-attributions.py QT_SOURCE_DIR DEBIAN_VERSION > notices.txt
"""
import json
import pathlib
import sys


def entries(path):
    data = json.loads(path.read_text(encoding="utf-8"), strict=False)
    return data if isinstance(data, list) else [data]


def as_lines(value):
    if isinstance(value, list):
        return [str(v) for v in value]
    return str(value or "").splitlines()


def main():
    source = pathlib.Path(sys.argv[1])
    version = sys.argv[2]
    out = [
        f"Third-party code in Qt (qtbase, Debian source package qt6-base {version})",
        "",
        "Qt's source carries code from other projects; the parts that this build of Qt compiles are inside",
        "Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll and the plugins. Their notices follow, as Qt's own",
        "qt_attribution.json files list them.",
        "",
    ]
    seen = set()
    for path in sorted((source / "src").rglob("qt_attribution.json")):
        for entry in entries(path):
            key = (entry.get("Name"), entry.get("Version"), entry.get("License"))
            if key in seen:
                continue
            seen.add(key)
            out.append("=" * 78)
            out.append(f"{entry.get('Name', entry.get('Id', '?'))} {entry.get('Version', '')}".rstrip())
            out.append(f"in Qt's source: {path.parent.relative_to(source)}")
            out.append(f"License: {entry.get('License', '?')}")
            out.extend(f"Copyright: {line.strip()}" for line in as_lines(entry.get("Copyright")) if line.strip())
            files = entry.get("LicenseFiles") or ([entry["LicenseFile"]] if entry.get("LicenseFile") else [])
            for name in files:
                text = path.parent / name
                if text.is_file():
                    out.append("")
                    out.extend(text.read_text(encoding="utf-8", errors="replace").rstrip().splitlines())
            out.append("")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

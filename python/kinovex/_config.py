"""Build settings of the package: `cmake --install` writes a copy with that build's values."""

#: Version of the package, the same as the C library's.
VERSION = "1.0.0"

#: Folder of the installed C library, relative to this package's folder; None when the package
#: was not installed beside the library (then the system's loader finds it).
LIBRARY_DIR = None

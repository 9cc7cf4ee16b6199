"""Builds the extension module tavrin_lumira: `pip install --no-build-isolation .`

setuptools hands the compiling to the project's own CMake build, so that what pip installs is what
a release build makes: the core library compiled with -O3 and the profile of a training run
(cmake/pgo.cmake, g++ only), the module linked with its version script, stripped, and no debug
information. CMake compiles in parallel: `build_ext --parallel N`, else the environment's
CMAKE_BUILD_PARALLEL_LEVEL, else one job per core this process may run on; the same level reaches
the profile's own build. CMAKE_ARGS adds cache entries (CMAKE_ARGS=-DLUMIRA_PGO=OFF compiles the
core once, without the profile). The build needs cmake and the Debian packages libre2-dev, libutf8proc-dev and
nlohmann-json3-dev; ninja is used when present.

The module stays the top-level extension module tavrin_lumira. Its type stub is installed as the
stub-only package tavrin_lumira-stubs (PEP 561): type checkers look for a stub of a single-module
extension there, not beside it.
"""

import os
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
STUB = os.path.join(ROOT, "src", "python_ffi", "tavrin_lumira.pyi")
STUB_PACKAGE = "tavrin_lumira-stubs"


def cache_entry(build_dir, name):
    """The value of `name` in the CMake cache of `build_dir`, or "" when it is not there."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":", 1)[0] == name:
                return value
    return ""


class BuildExt(build_ext):
    """build_ext that builds the module with CMake and installs the type stub as its own package."""

    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build_dir, exist_ok=True)
        jobs = self.parallel or int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or 0) or len(os.sched_getaffinity(0))
        env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=str(jobs))
        configure = ["cmake", "-S", ROOT, "-B", build_dir,
                     "-DCMAKE_BUILD_TYPE=Release",
                     "-DCMAKE_MODULE_LINKER_FLAGS=-s",  # stripped: no symbol table beyond the exported one
                     "-DLUMIRA_PYTHON_INTERPRETERS=" + sys.executable,
                     "-DLUMIRA_TESTS=OFF", "-DLUMIRA_BENCH=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True, env=env)

        # One entry "<interpreter>|<tag>|<include dir>|<suffix>|<Py_DEBUG>" for this interpreter.
        modules = cache_entry(build_dir, "LUMIRA_PYTHON_MODULES")
        if not modules:
            raise RuntimeError(f"CMake cannot build a module for {sys.executable} (are its headers installed?)")
        _, tag, _, suffix, _ = modules.split(";")[0].split("|")
        subprocess.run(["cmake", "--build", build_dir, "--target", "tavrin_lumira_" + tag], check=True, env=env)

        built = os.path.join(cache_entry(build_dir, "LUMIRA_PYTHON_DIR"), "tavrin_lumira" + suffix)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(built, target)

    def run(self):
        super().run()
        if self.inplace:  # beside the module in the source tree, where checkers run from find it
            target = os.path.join(ROOT, "tavrin_lumira.pyi")
        else:
            target = os.path.join(self.build_lib, STUB_PACKAGE, "__init__.pyi")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(STUB, target)


setup(
    # Built by CMake from the sources of src/ (BuildExt), hence no sources listed here.
    ext_modules=[Extension("tavrin_lumira", sources=[])],
    # No packages: the folders under src/ are C++ sources, not Python packages to install.
    packages=[],
    cmdclass={"build_ext": BuildExt},
)

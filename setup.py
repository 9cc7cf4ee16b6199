"""Builds the extension module tavrin_lumira with setuptools: `pip install --no-build-isolation .`

The module is compiled straight from the sources: every .cpp of the binding (src/python_ffi) and
of the library folders (the same folders the CMake build globs into lumira_core), so new files
are picked up without a change here. It links the system's RE2 and utf8proc (Debian packages
libre2-dev and libutf8proc-dev, with nlohmann-json3-dev for headers). The built-in template
texts are embedded by the CMake script that the CMake build uses (`cmake -P`), into one generated
source in the build directory. The sources compile in parallel, and the type stub is installed
beside the module.
"""

import glob
import os
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
LIBRARY_DIRS = ["errors", "json", "jinja", "liquid", "templating", "parsing"]
STUB = os.path.join("src", "python_ffi", "tavrin_lumira.pyi")
EMBED_SCRIPT = os.path.join("src", "templating", "build.cmake")


def sources():
    found = sorted(glob.glob(os.path.join("src", "python_ffi", "*.cpp")))
    for folder in LIBRARY_DIRS:
        found += sorted(glob.glob(os.path.join("src", folder, "*.cpp")))
    return found


class BuildExt(build_ext):
    """build_ext that compiles the sources of one extension in parallel and copies the stub."""

    def build_extensions(self):
        embedded = os.path.join(self.build_temp, "templates_embedded.cpp")
        os.makedirs(self.build_temp, exist_ok=True)
        subprocess.run(["cmake", "-DLUMIRA_TEMPLATE_DIR=" + os.path.join(ROOT, "src", "templating", "templates"),
                        "-DLUMIRA_EMBED_OUTPUT=" + os.path.abspath(embedded), "-P", os.path.join(ROOT, EMBED_SCRIPT)],
                       check=True)
        for extension in self.extensions:
            if embedded not in extension.sources:
                extension.sources.append(embedded)

        compiler = self.compiler
        jobs = int(os.environ.get("LUMIRA_BUILD_JOBS", min(os.cpu_count() or 1, 8)))

        def compile_parallel(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                             extra_preargs=None, extra_postargs=None, depends=None):
            macros, objects, extra, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def compile_one(obj):
                src, ext = build[obj]
                compiler._compile(obj, src, ext, cc_args, extra, pp_opts)

            with ThreadPoolExecutor(jobs) as pool:
                list(pool.map(compile_one, objects))
            return objects

        compiler.compile = compile_parallel
        # Python's own flags carry C-only warnings that g++ reports for every C++ file.
        for flag in ("-Wstrict-prototypes",):
            if flag in compiler.compiler_so:
                compiler.compiler_so.remove(flag)
        super().build_extensions()

    def run(self):
        super().run()
        target = os.path.join(ROOT if self.inplace else self.build_lib, "tavrin_lumira.pyi")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(ROOT, STUB), target)


module = Extension(
    "tavrin_lumira",
    sources=sources(),
    include_dirs=["src"],
    libraries=["re2", "utf8proc"],
    define_macros=[("UTF8PROC_EXPORTS", None)],
    extra_compile_args=["-std=c++20", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-pthread"],
    # Only PyInit_tavrin_lumira leaves the module (its own operator new included).
    extra_link_args=["-pthread", "-Wl,--version-script=" + os.path.join("src", "python_ffi", "module.map")],
    language="c++",
)

# No packages: the folders under src/ are C++ sources, not Python packages to install.
setup(ext_modules=[module], packages=[], cmdclass={"build_ext": BuildExt})

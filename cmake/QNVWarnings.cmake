# Warnings for the project's own code only (third-party headers are system includes).
add_library(qnv_warnings INTERFACE)
target_compile_options(qnv_warnings INTERFACE -Wall -Wextra $<$<BOOL:${QNV_WERROR}>:-Werror>
                       # RapidJSON's member iterators declare their comparisons non-const, which
                       # C++20's reversed candidates make ambiguous at every loop over an object.
                       $<$<CXX_COMPILER_ID:Clang>:-Wno-ambiguous-reversed-operator>
                       # GCC warns of a type of a source's anonymous namespace used by another of
                       # its types whenever the source is compiled inside a unity batch: there the
                       # source is an included file, though both types still live in one unit.
                       $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:${QNV_UNITY_BUILD}>>:-Wno-subobject-linkage>)

# Warnings for the project's own code only (third-party headers are system includes).
add_library(qnv_warnings INTERFACE)
target_compile_options(qnv_warnings INTERFACE -Wall -Wextra $<$<BOOL:${QNV_WERROR}>:-Werror>)

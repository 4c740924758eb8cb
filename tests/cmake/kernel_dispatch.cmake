# The dispatch probe: which variant every conversion slot binds, checked
# against the reference. Natively it checks the output only; under
# qemu-x86_64 it checks that each emulated processor level binds the variant
# the slot's order prescribes. Not under the sanitizers (their runtimes do
# not run under qemu-user), and only where qemu-x86_64 is installed.
add_executable(kernel_dispatch_probe kernel_dispatch_probe.cpp)
target_include_directories(kernel_dispatch_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(kernel_dispatch_probe PRIVATE ${SONOLITH_WARNINGS})
target_link_libraries(kernel_dispatch_probe PRIVATE sonolith_kernels_testing)
add_test(NAME kernel_dispatch_native COMMAND kernel_dispatch_probe)
set_tests_properties(kernel_dispatch_native PROPERTIES LABELS unit)

find_program(SONOLITH_QEMU_X86_64 qemu-x86_64)
if(SONOLITH_QEMU_X86_64 AND NOT SONOLITH_SANITIZE)
  foreach(pair qemu64:baseline core2duo:ssse3 Nehalem:sse4.1 SandyBridge:avx Haswell:avx2)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 cpu)
    list(GET pair 1 level)
    add_test(NAME kernel_dispatch_qemu_${cpu}
             COMMAND ${SONOLITH_QEMU_X86_64} -cpu ${cpu} $<TARGET_FILE:kernel_dispatch_probe> --expect ${level})
    set_tests_properties(kernel_dispatch_qemu_${cpu} PROPERTIES LABELS slow)
  endforeach()
endif()

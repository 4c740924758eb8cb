# Fails when a library in LIBRARIES (a ;-list) reaches thread-local storage
# through __tls_get_addr: a library loaded with dlopen then allocates its
# thread-local block at each thread's first access, and glibc ends the whole
# process ("cannot allocate memory for thread-local data") when that fails.
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND nm -D --undefined-only ${library}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${library}")
  endif()
  if(symbols MATCHES "__tls_get_addr")
    message(FATAL_ERROR "${library} uses dynamic thread-local storage (__tls_get_addr); "
      "declare its thread_local variables with the initial-exec TLS model")
  endif()
endforeach()

# The answers that docs/host-interface.md tables, reader by reader, held to
# what the plug-in answers.
sonolith_plugin_test(host_interface_doc_test host_interface_doc_test.cpp
  LIBS sonolith_host_client qelplatform hostsdk)

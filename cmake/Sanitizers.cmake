# ASan and UBSan for the whole build; undefined behaviour stops the test that hits it.
add_library(zorvin_sanitizers INTERFACE)
if(ZORVIN_SANITIZE)
  set(ZORVIN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(zorvin_sanitizers INTERFACE ${ZORVIN_SANITIZER_FLAGS})
  target_link_options(zorvin_sanitizers INTERFACE ${ZORVIN_SANITIZER_FLAGS})
endif()

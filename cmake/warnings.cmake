# Warnings for our own targets, and the sanitizer build.
function(vornak_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
endfunction()

if(VORNAK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VORNAK_FUZZ)
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined,float-divide-by-zero)
  add_compile_options(${fuzz_flags} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined,float-divide-by-zero)
endif()

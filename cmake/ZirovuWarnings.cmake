# Warning-free at -Wall -Wextra is a rule of the project.
function(zirovu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

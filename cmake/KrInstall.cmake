# <prefix>/bin/<name> as a relative symbolic link to <prefix>/<target>, so a
# program that lives in the program folder is on the PATH. The programs find
# their folder through /proc/self/exe, which names the link's target.
function(kr_install_bin_link name target)
    file(RELATIVE_PATH relative /${CMAKE_INSTALL_BINDIR} /${target})
    set(folder ${CMAKE_BINARY_DIR}/install-links)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${relative} ${folder}/${name} SYMBOLIC)
    install(FILES ${folder}/${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# The compiler and flags that the sources written by "make cmd" and "make
# migration" are checked with (tests/cli/make_commands_test.cpp): those of the
# command-line library, one per line, the compiler first.
set(cli_syntax_includes "$<TARGET_PROPERTY:mv_cli,INCLUDE_DIRECTORIES>")
set(cli_syntax_defines "$<TARGET_PROPERTY:mv_cli,COMPILE_DEFINITIONS>")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tests/cli_syntax_check.txt
     CONTENT "${CMAKE_CXX_COMPILER}\n-std=c++20\n$<JOIN:${MORVANE_WARNINGS},\n>\n$<$<BOOL:${cli_syntax_includes}>:-I$<JOIN:${cli_syntax_includes},\n-I>\n>$<$<BOOL:${cli_syntax_defines}>:-D$<JOIN:${cli_syntax_defines},\n-D>\n>")

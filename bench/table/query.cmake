# The query benchmark; included from this folder's CMakeLists.txt (after find_package(SQLite3)).
add_executable(query_bench ${CMAKE_CURRENT_LIST_DIR}/query_bench.cpp)
target_link_libraries(query_bench PRIVATE vy_table SQLite::SQLite3)

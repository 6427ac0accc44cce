# The build's version, BOARD_VERSION: the release (the project's version),
# and for a build from a git checkout the commit it was built from, as
# <release>+git<N>.<hash> with N the commit's count of ancestors, so that
# dpkg orders the builds between releases and --version names the build.
# Taken from the commit, never from the clock; the release alone where the
# source has no git. Included from the top CMakeLists.txt.
set(BOARD_VERSION "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-list --count HEAD
    OUTPUT_VARIABLE board_commit_count OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE board_count_status ERROR_QUIET)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --short=7 HEAD
    OUTPUT_VARIABLE board_commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE board_commit_status ERROR_QUIET)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --absolute-git-dir
    OUTPUT_VARIABLE board_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE board_git_dir_status ERROR_QUIET)
  if(board_count_status EQUAL 0 AND board_commit_status EQUAL 0 AND board_commit_count MATCHES "^[0-9]+$"
      AND board_commit MATCHES "^[0-9a-f]+$")
    set(BOARD_VERSION "${PROJECT_VERSION}+git${board_commit_count}.${board_commit}")
    # A new commit configures the build again, so the version follows it.
    if(board_git_dir_status EQUAL 0)
      foreach(head_file HEAD packed-refs)
        if(EXISTS "${board_git_dir}/${head_file}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${board_git_dir}/${head_file}")
        endif()
      endforeach()
      file(STRINGS "${board_git_dir}/HEAD" board_head LIMIT_COUNT 1)
      if(board_head MATCHES "^ref: (.+)$" AND EXISTS "${board_git_dir}/${CMAKE_MATCH_1}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${board_git_dir}/${CMAKE_MATCH_1}")
      endif()
    endif()
  endif()
endif()

# Builds the front end into OUT_DIR: installs its packages when node_modules is
# missing, then runs its build with the output folder set to OUT_DIR, so that
# several build folders never write into the same place.
if(NOT EXISTS "${UI_DIR}/node_modules")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
# The build also writes the list of packages whose code the bundle holds (vite.config.ts).
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "QUORVEL_BUNDLED_PACKAGES=${PACKAGES}"
                        "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
                WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed")
endif()
file(TOUCH "${STAMP}")

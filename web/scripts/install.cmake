# Installs the front end's packages from the lock file, unless node_modules already holds exactly that
# install (npm writes its own copy of the lock there). Shared by every build folder, so a second build
# folder does not wipe node_modules while another one builds.
set(lock ${WEB_DIR}/package-lock.json)
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(EXISTS ${installed} AND NOT ${lock} IS_NEWER_THAN ${installed})
    return()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${status})")
endif()

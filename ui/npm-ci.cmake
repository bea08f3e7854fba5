# cmake -DUI_DIR=<ui> -DNPM=<npm> -P npm-ci.cmake
# Runs "npm ci" unless node_modules was installed from this very package-lock.json,
# then records the lock file as node_modules/.quillo-lock-stamp (as scripts/setup does).
set(lock ${UI_DIR}/package-lock.json)
set(stamp ${UI_DIR}/node_modules/.quillo-lock-stamp)
if(EXISTS ${stamp})
  file(SHA256 ${lock} lock_hash)
  file(SHA256 ${stamp} stamp_hash)
  if(lock_hash STREQUAL stamp_hash)
    file(TOUCH ${stamp})
    return()
  endif()
endif()
execute_process(
  COMMAND ${NPM} ci --no-audit --no-fund
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${UI_DIR} (exit ${result})")
endif()
file(COPY_FILE ${lock} ${stamp})
file(TOUCH ${stamp})

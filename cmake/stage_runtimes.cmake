# Stages the agent runtimes into <build>/lib/quillo, the resource folder the program
# finds two levels above <build>/app/quillo, in the layout the runtime locators search.
# Links, not copies: the runtimes are large. Later runtimes add their links here.
set(QUILLO_STAGED_RESOURCES ${PROJECT_BINARY_DIR}/lib/quillo)
set(QUILLO_SIDECAR_DIR ${PROJECT_SOURCE_DIR}/sidecar)
# The npm folders of the other runtimes, beside the agent host.
set(QUILLO_RUNTIMES_DIR ${PROJECT_SOURCE_DIR}/runtimes)
set(QUILLO_BUN ${QUILLO_SIDECAR_DIR}/node_modules/@oven/bun-linux-x64/bin/bun)
# The Codex command-line tool: the musl binary of @openai/codex's Linux package.
set(QUILLO_CODEX
    ${QUILLO_SIDECAR_DIR}/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex)
if(EXISTS ${QUILLO_BUN})
  set(QUILLO_HAVE_STAGED_HOST ON)
  add_custom_target(stage_runtimes ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLO_STAGED_RESOURCES}/bun ${QUILLO_STAGED_RESOURCES}/node
      ${QUILLO_STAGED_RESOURCES}/sidecar ${QUILLO_STAGED_RESOURCES}/codex
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLO_CODEX} ${QUILLO_STAGED_RESOURCES}/codex/codex
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLO_BUN} ${QUILLO_STAGED_RESOURCES}/bun/bun
    COMMAND ${CMAKE_COMMAND} -E create_symlink /usr/bin/node ${QUILLO_STAGED_RESOURCES}/node/node
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLO_SIDECAR_DIR}/src ${QUILLO_STAGED_RESOURCES}/sidecar/src
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLO_SIDECAR_DIR}/node_modules
      ${QUILLO_STAGED_RESOURCES}/sidecar/node_modules
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLO_SIDECAR_DIR}/package.json
      ${QUILLO_STAGED_RESOURCES}/sidecar/package.json
    COMMENT "Staging the agent host into lib/quillo"
    VERBATIM)
  # The host program is type-checked (strict) as the front end is.
  if(EXISTS ${QUILLO_SIDECAR_DIR}/node_modules/.bin/tsc)
    add_custom_target(sidecar_typecheck ALL
      COMMAND ${QUILLO_SIDECAR_DIR}/node_modules/.bin/tsc -p ${QUILLO_SIDECAR_DIR}/tsconfig.json
      WORKING_DIRECTORY ${QUILLO_SIDECAR_DIR}
      COMMENT "Type-checking the agent host"
      VERBATIM)
  endif()
else()
  set(QUILLO_HAVE_STAGED_HOST OFF)
  message(STATUS "sidecar/node_modules is missing (run scripts/setup): the agent host is not staged")
endif()

# The coding agent pi: scripts/fetch-pi.sh installs it into runtimes/pi (scripts/setup
# runs it) and links that folder into lib/quillo as pi-dist/, so its launcher is
# pi-dist/pi; its tool extension goes beside it as pi-ext/quillo-tools.ts.
if(EXISTS ${QUILLO_RUNTIMES_DIR}/pi/node_modules/@mariozechner/pi-coding-agent)
  set(QUILLO_HAVE_STAGED_PI ON)
  add_custom_target(stage_pi ALL
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-pi.sh ${QUILLO_STAGED_RESOURCES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLO_STAGED_RESOURCES}/pi-ext
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${QUILLO_SIDECAR_DIR}/pi/quillo-tools.ts
      ${QUILLO_STAGED_RESOURCES}/pi-ext/quillo-tools.ts
    COMMENT "Staging the coding agent and its tool extension into lib/quillo"
    VERBATIM)
else()
  set(QUILLO_HAVE_STAGED_PI OFF)
  message(STATUS "runtimes/pi/node_modules is missing (run scripts/fetch-pi.sh): the coding agent is not staged")
endif()

# The Google runtime's Gemini command-line bundle: scripts/fetch-gemini.sh installs it
# into runtimes/gemini (scripts/setup runs it) and links its package folder into
# lib/quillo as gemini/. The node program and the control script come with the agent
# host above.
if(EXISTS ${QUILLO_RUNTIMES_DIR}/gemini/node_modules/@google/gemini-cli/bundle/gemini.js)
  set(QUILLO_HAVE_STAGED_GEMINI ON)
  add_custom_target(stage_gemini ALL
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-gemini.sh ${QUILLO_STAGED_RESOURCES}
    COMMENT "Staging the Gemini command-line bundle into lib/quillo"
    VERBATIM)
else()
  set(QUILLO_HAVE_STAGED_GEMINI OFF)
  message(STATUS "runtimes/gemini/node_modules is missing (run scripts/fetch-gemini.sh): the Google runtime is not staged")
endif()

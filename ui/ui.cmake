# The front end the program embeds. Sets QUILLO_UI_DIST (the folder packed into the
# asset table) and QUILLO_UI_DEPENDS (what must be built first), and the same for the
# script bridge's page scripts: QUILLO_BRIDGE_SCRIPTS_DIR and QUILLO_BRIDGE_SCRIPTS_DEPENDS.
#
# Two steps, each run only when needed:
#  - npm ci, when node_modules is missing or was installed from another
#    package-lock.json (node_modules/.quillo-lock-stamp, shared with scripts/setup);
#  - npm run build (type check and Vite build into ui/dist), when a front-end source,
#    the page, the package files or the build configuration changed.
# An unchanged front end builds nothing, and the asset table is not packed again.
set(QUILLO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(QUILLO_UI_DIST ${QUILLO_UI_DIR}/dist)
find_program(QUILLO_NPM npm REQUIRED)
find_program(QUILLO_NODE node REQUIRED)

set(quillo_ui_lock_stamp ${QUILLO_UI_DIR}/node_modules/.quillo-lock-stamp)
add_custom_command(
  OUTPUT ${quillo_ui_lock_stamp}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${QUILLO_UI_DIR} -DNPM=${QUILLO_NPM} -P ${QUILLO_UI_DIR}/npm-ci.cmake
  DEPENDS ${QUILLO_UI_DIR}/package.json ${QUILLO_UI_DIR}/package-lock.json ${QUILLO_UI_DIR}/npm-ci.cmake
  COMMENT "Installing the front end's npm packages"
  VERBATIM)

# The fonts under public/fonts are copied there from node_modules by the build itself.
file(GLOB_RECURSE quillo_ui_sources CONFIGURE_DEPENDS
  ${QUILLO_UI_DIR}/src/* ${QUILLO_UI_DIR}/public/* ${QUILLO_UI_DIR}/tools/*)
list(FILTER quillo_ui_sources EXCLUDE REGEX "^${QUILLO_UI_DIR}/public/fonts/")

set(quillo_ui_build_stamp ${CMAKE_CURRENT_BINARY_DIR}/quillo-ui-build.stamp)
add_custom_command(
  OUTPUT ${quillo_ui_build_stamp} ${QUILLO_UI_DIST}/index.html
  COMMAND ${QUILLO_NPM} run build --silent -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${quillo_ui_build_stamp}
  DEPENDS
    ${quillo_ui_lock_stamp}
    ${quillo_ui_sources}
    ${QUILLO_UI_DIR}/index.html
    ${QUILLO_UI_DIR}/package.json
    ${QUILLO_UI_DIR}/package-lock.json
    ${QUILLO_UI_DIR}/vite.config.ts
    ${QUILLO_UI_DIR}/tsconfig.json
    ${QUILLO_UI_DIR}/tsconfig.node.json
  WORKING_DIRECTORY ${QUILLO_UI_DIR}
  COMMENT "Building the front end into ui/dist"
  VERBATIM)
add_custom_target(quillo_ui DEPENDS ${quillo_ui_build_stamp})

set(QUILLO_UI_DEPENDS ${quillo_ui_build_stamp})

# The page scripts of the script bridge (src/bridge), built into QUILLO_BRIDGE_SCRIPTS_DIR
# for the desktop layer to embed. They are built on their own, so a change to the
# rest of the front end builds nothing here. Their code comes only from their own folder.
set(QUILLO_BRIDGE_SCRIPTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/bridge-scripts)
file(GLOB quillo_bridge_sources CONFIGURE_DEPENDS ${QUILLO_UI_DIR}/src/bridge/*.ts)
list(FILTER quillo_bridge_sources EXCLUDE REGEX "\\.test\\.ts$")
add_custom_command(
  OUTPUT ${QUILLO_BRIDGE_SCRIPTS_DIR}/main-world.js ${QUILLO_BRIDGE_SCRIPTS_DIR}/isolated-world.js
  COMMAND ${QUILLO_NODE} tools/bridgeScripts.mjs ${QUILLO_BRIDGE_SCRIPTS_DIR}
  DEPENDS
    ${quillo_ui_lock_stamp}
    ${quillo_bridge_sources}
    ${QUILLO_UI_DIR}/tools/bridgeScripts.mjs
    ${QUILLO_UI_DIR}/tools/bridgeScripts.ts
    ${QUILLO_UI_DIR}/tools/iifeScript.ts
  WORKING_DIRECTORY ${QUILLO_UI_DIR}
  COMMENT "Building the script bridge's page scripts"
  VERBATIM)
set(QUILLO_BRIDGE_SCRIPTS_DEPENDS ${QUILLO_BRIDGE_SCRIPTS_DIR}/main-world.js ${QUILLO_BRIDGE_SCRIPTS_DIR}/isolated-world.js)

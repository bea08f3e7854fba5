# The front end the program embeds. Sets QUILLO_UI_DIST (the folder packed into the
# asset table) and QUILLO_UI_DEPENDS (what must be built first).
set(QUILLO_UI_DIST ${PROJECT_SOURCE_DIR}/ui/fallback)
file(GLOB_RECURSE QUILLO_UI_DEPENDS CONFIGURE_DEPENDS ${QUILLO_UI_DIST}/*)

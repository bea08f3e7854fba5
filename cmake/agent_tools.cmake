# Quillo's tool table, sidecar/src/tools.json, is where the agent's tools are defined
# (sidecar/src/tool-table.ts describes it). The agent host and the coding agent's tool
# extension read it as it stands; for the core library this writes, from
# core/agent_tools/tools.h.in, the header core/agent_tools/tools.h into the build with
# each tool's name and when it is offered. A change of the table or the template runs
# this again at the next build.
#
# quillo_agent_tools_header(<include dir>): writes <include dir>/core/agent_tools/tools.h.
function(quillo_agent_tools_header include_dir)
  set(table ${PROJECT_SOURCE_DIR}/sidecar/src/tools.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(READ ${table} json)
  string(JSON count LENGTH "${json}" tools)
  math(EXPR last "${count} - 1")
  set(QUILLO_TOOL_COUNT ${count})
  set(QUILLO_TOOL_ENUMERATORS "")
  set(QUILLO_TOOL_ROWS "")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" tools ${i} name)
    string(JSON offered GET "${json}" tools ${i} offered)
    if(NOT name MATCHES "^[a-z][a-z0-9]*(_[a-z0-9]+)*$")
      message(FATAL_ERROR "${table}: the tool name \"${name}\" is not snake_case")
    endif()
    # list_vault -> ListVault, brand_loom -> BrandLoom
    foreach(word name offered)
      string(REPLACE "_" ";" parts "${${word}}")
      set(camel "")
      foreach(part ${parts})
        string(SUBSTRING "${part}" 0 1 head)
        string(SUBSTRING "${part}" 1 -1 tail)
        string(TOUPPER "${head}" head)
        string(APPEND camel "${head}${tail}")
      endforeach()
      set(${word}_camel ${camel})
    endforeach()
    if(NOT offered MATCHES "^(always|brand_loom|workflow)$")
      message(FATAL_ERROR "${table}: the tool ${name} is offered \"${offered}\", not always, brand_loom or workflow")
    endif()
    string(APPEND QUILLO_TOOL_ENUMERATORS "  ${name_camel},\n")
    string(APPEND QUILLO_TOOL_ROWS "    {Tool::${name_camel}, \"${name}\", Offered::${offered_camel}},\n")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/core/agent_tools/tools.h.in ${include_dir}/core/agent_tools/tools.h @ONLY)
endfunction()

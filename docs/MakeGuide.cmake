# cmake -DCMARK=cmark-gfm -DSOURCE=guide.md -DTEMPLATE=guide.html.in
#       -DVERSION=x.y.z -DOUTPUT=guide.html -P MakeGuide.cmake
# The Markdown (with its tables and its few anchors of raw HTML) as the body
# of the page template.
execute_process(COMMAND ${CMARK} --unsafe --extension table ${SOURCE}
  OUTPUT_VARIABLE BODY RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR BODY STREQUAL "")
  message(FATAL_ERROR "cmark-gfm could not convert ${SOURCE}")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

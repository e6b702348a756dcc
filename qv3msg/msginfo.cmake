# qvbase3.msg, the binary message-information file, compiled by qv3info from
# info.pfl.  The rule exists only while the source is here; the folder is a
# configure dependency so that adding the source brings the rule in.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR})
set(QV_MSGINFO_SOURCE ${CMAKE_CURRENT_LIST_DIR}/info.pfl)
if(EXISTS ${QV_MSGINFO_SOURCE})
  add_custom_command(
    OUTPUT ${QV_DATA_OUTPUT_DIR}/qvbase3.msg
    COMMAND qv3info ${QV_MSGINFO_SOURCE}
    WORKING_DIRECTORY ${QV_DATA_OUTPUT_DIR}
    DEPENDS qv3info ${QV_MSGINFO_SOURCE}
    COMMENT "Compiling the message information into qvbase3.msg"
    VERBATIM)
  add_custom_target(qv3msg_msginfo ALL DEPENDS ${QV_DATA_OUTPUT_DIR}/qvbase3.msg)
endif()

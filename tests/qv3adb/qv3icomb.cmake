# qv3icomb is tested as a program, on fixtures and on the shipped files; its
# output is compiled with qv3info and read by the library.
if(TARGET qv_qv3adb_tests)
  add_dependencies(qv_qv3adb_tests qv3icomb qv3info qv_dictionary_file qv3msg_msginfo)
  target_compile_definitions(qv_qv3adb_tests PRIVATE
    QV3ICOMB_PATH="$<TARGET_FILE:qv3icomb>"
    QV3INFO_PATH="$<TARGET_FILE:qv3info>"
    QV_DATA_FOLDER="${QV_DATA_OUTPUT_DIR}"
    QV_SHIPPED_SRV="${PROJECT_SOURCE_DIR}/qv3msg/config/quorra.srv"
    QV_SHIPPED_PFL="${PROJECT_SOURCE_DIR}/qv3msg/info.pfl")
endif()

# qv3dict and qv3dcomb are tested as programs: the test program learns where
# they are.  The built qvbase3.dct is read back by an independent reader.
if(TARGET qv_qv3adb_tests)
  add_dependencies(qv_qv3adb_tests qv3dict qv3dcomb qv_dictionary_file)
  target_compile_definitions(qv_qv3adb_tests PRIVATE
    QV3DICT_PATH="$<TARGET_FILE:qv3dict>"
    QV3DCOMB_PATH="$<TARGET_FILE:qv3dcomb>"
    QV_DICTIONARY_TEXT="${PROJECT_SOURCE_DIR}/qv3msg/dictionary.txt")
endif()

add_test(NAME DictionaryFile.ReadsBackAsTheText
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/read_dictionary_file.py
          ${QV_DATA_OUTPUT_DIR}/qvbase3.dct ${PROJECT_SOURCE_DIR}/qv3msg/dictionary.txt)

# qv3info: compiles small sources with the program and reads the output back
# with an independent Python reader of the file layout.
foreach(test_class IN ITEMS LayoutTest RecordTest ErrorTest SampleTest)
  add_test(NAME Qv3info.${test_class}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/qv3info_test.py ${test_class})
  set_tests_properties(Qv3info.${test_class} PROPERTIES ENVIRONMENT
    "QV3INFO=$<TARGET_FILE:qv3info>;QV3INFO_DATA=${CMAKE_CURRENT_LIST_DIR}/data")
endforeach()

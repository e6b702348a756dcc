# The shipped message information: the services file and the compiled
# qvbase3.msg of the build's data folder, read back with the independent
# reader of qv3info_test.py.
foreach(test_class IN ITEMS ServicesFileTest SectionTest)
  add_test(NAME Msgdata.${test_class}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/msgdata_test.py ${test_class})
  set_tests_properties(Msgdata.${test_class} PROPERTIES ENVIRONMENT
    "MSGDATA_DIR=${QV_DATA_OUTPUT_DIR}")
endforeach()

# The shipped message information: the services file and the compiled
# qvbase3.msg of the build's data folder, read back with the independent
# reader of qv3info_test.py.
foreach(test_class IN ITEMS ServicesFileTest SectionTest)
  add_test(NAME Msgdata.${test_class}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/msgdata_test.py ${test_class})
  set_tests_properties(Msgdata.${test_class} PROPERTIES ENVIRONMENT
    "MSGDATA_DIR=${QV_DATA_OUTPUT_DIR}")
endforeach()

# Minimal objects built from the storage sections, checked by dicom3tools'
# dciodvfy for missing Type 1 and Type 2 attributes.
find_program(QV_DCIODVFY dciodvfy)
if(QV_DCIODVFY)
  add_test(NAME Msgdata.DciodvfyTest
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/msgdata_dciodvfy_test.py)
  set_tests_properties(Msgdata.DciodvfyTest PROPERTIES ENVIRONMENT
    "MSGDATA_DIR=${QV_DATA_OUTPUT_DIR}")
endif()

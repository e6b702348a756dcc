# default.pfl, the default values of qv3file (made by tools/gen_default_pfl.py
# from info.pfl and default_values.txt), next to qvbase3.msg where qv3file
# looks for it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/default.pfl ${QV_DATA_OUTPUT_DIR}/default.pfl COPYONLY)

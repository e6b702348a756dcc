#!/usr/bin/python3
"""Tests of the shipped message information: the services file and the
compiled qvbase3.msg agree, every service/command pair of the services file
has its section, every listed item has a section or a stated reason, and the
sections hold what the library needs (item names it can open, VRs it knows,
the SOP class UID as default of a storage message).

Environment: MSGDATA_DIR, the build's qv3msg folder.  Run one class with
`msgdata_test.py ClassName`."""

import re
import unittest

import msgdata_common as common

UID = re.compile(r"^[0-9]+(\.[0-9]+)*$")
NUMBER = re.compile(r"^-?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$")


def setUpModule():
    global INFO
    INFO = common.MessageInformation()


class ServicesFileTest(unittest.TestCase):
    def test_every_listed_service_has_a_uid_and_commands(self):
        names = common.listed_names("services")
        self.assertEqual(len(names), 249)
        for name in names:
            with self.subTest(name=name):
                number = INFO.srv.number_of(name)
                service = INFO.srv.services[number]
                self.assertEqual(INFO.srv.table[name], number)
                self.assertRegex(service["UID"], UID)
                self.assertLessEqual(len(service["UID"]), 64)
                self.assertEqual(service["TYPE"], "BASE")
                self.assertTrue(service["COMMANDS"])
                for command in service["COMMANDS"]:
                    self.assertIn(command, common.COMMANDS)

    def test_uids_are_unique(self):
        uids = [s["UID"] for s in INFO.srv.services.values()]
        self.assertEqual(len(uids), len(set(uids)))

    def test_numbers_are_gapless_and_meta_services_come_last(self):
        numbers = sorted(INFO.srv.services)
        self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
        types = [INFO.srv.services[n]["TYPE"] for n in numbers]
        first_meta = types.index("META")
        self.assertEqual(set(types[first_meta:]), {"META"})
        self.assertEqual(first_meta, INFO.file.msg_length)
        for number in numbers[first_meta:]:
            members = INFO.srv.services[number]["MEMBERS"]
            self.assertTrue(members)
            for member in members:
                self.assertEqual(INFO.srv.services[member]["TYPE"], "BASE")

    def test_reference_uids(self):
        expected = {
            "STANDARD_ECHO": "1.2.840.10008.1.1",
            "STANDARD_CT": "1.2.840.10008.5.1.4.1.1.2",
            "ENHANCED_MR_IMAGE": "1.2.840.10008.5.1.4.1.1.4.1",
            "STUDY_ROOT_QR_MOVE": "1.2.840.10008.5.1.4.1.2.2.2",
            "MODALITY_WORKLIST_FIND": "1.2.840.10008.5.1.4.31",
            "UPS_PULL_SOP": "1.2.840.10008.5.1.4.34.6.3",
            "STANDARD_RT_ION_BEAMS_TREAT": "1.2.840.10008.5.1.4.1.1.481.9",
            "SIMPLIFIED_ADULT_ECHO_SR": "1.2.840.10008.5.1.4.1.1.88.72",
            "BASIC_GRAYSCALE_PRINT_MANAGEMENT": "1.2.840.10008.5.1.1.9",
        }
        for name, uid in expected.items():
            with self.subTest(name=name):
                self.assertEqual(INFO.srv.services[INFO.srv.number_of(name)]["UID"], uid)

    def test_every_listed_item_is_in_the_item_table(self):
        names = common.listed_names("items")
        self.assertEqual(len(names), 1057)
        numbers = list(INFO.srv.items.values())
        self.assertEqual(sorted(numbers), list(range(1, len(numbers) + 1)))
        for name in names:
            self.assertIn(name, INFO.srv.items)


class SectionTest(unittest.TestCase):
    def test_every_service_command_pair_has_a_section(self):
        for number, service in INFO.srv.services.items():
            if service["TYPE"] != "BASE":
                continue
            for command in service["COMMANDS"]:
                with self.subTest(service=service["NAME"], command=command):
                    INFO.message(service["NAME"], command)

    def test_the_file_holds_no_command_the_services_file_lacks(self):
        lists = INFO.file.commands_by_service()
        for number, commands in enumerate(lists, 1):
            service = INFO.srv.services[number]
            wanted = {common.COMMANDS[c] for c in service["COMMANDS"]}
            self.assertEqual(set(commands), wanted, service["NAME"])

    def test_every_item_has_a_section_or_a_reason(self):
        with_section = [n for n in INFO.srv.items if INFO.has_item_section(n)]
        self.assertEqual(len(with_section), INFO.file.item_length)
        for name, number in INFO.srv.items.items():
            with self.subTest(item=name):
                if number <= INFO.file.item_length:
                    INFO.item(name)
                else:
                    self.assertRegex(INFO.srv.item_comments[name], r"^no section: \S")

    def test_items_the_library_opens_by_name_have_sections(self):
        # The structured-report and directory functions open these by name.
        for name in ("SR_CONTENT", "CODE_SEQUENCE_MACRO", "MEASURED_VALUE", "CONTENT_TEMPLATE",
                     "REF_SOP", "REF_SOP_FOR_IMAGE_REF_MACRO", "REF_SOP_FOR_WAVEFORM_REF_MACRO",
                     "DIR_REC_PATIENT", "DIR_REC_STUDY", "DIR_REC_SERIES", "DIR_REC_IMAGE"):
            with self.subTest(item=name):
                self.assertTrue(INFO.has_item_section(name))

    def test_structured_report_items_hold_what_the_functions_set(self):
        code = {a.tag for a in INFO.item("CODE_SEQUENCE_MACRO")}
        self.assertTrue({0x00080100, 0x00080102, 0x00080104} <= code)
        content = {a.tag: a for a in INFO.item("SR_CONTENT")}
        for tag in (0x0040A010, 0x0040A040, 0x0040A043, 0x0040A160, 0x0040A168, 0x0040A300,
                    0x0040A120, 0x0040A121, 0x0040A122, 0x0040A124, 0x0040A123, 0x00700022,
                    0x00700023, 0x0040A130, 0x0040A132, 0x0040A138, 0x0040A13A, 0x00081199,
                    0x0040A050, 0x0040A504, 0x0040DB73, 0x0040A730, 0x30060024):
            self.assertIn(tag, content, "%08X" % tag)
        self.assertEqual(content[0x0040A730].item_names, ["SR_CONTENT"])
        self.assertEqual(content[0x0040A300].item_names, ["MEASURED_VALUE"])
        self.assertEqual(content[0x0040A504].item_names, ["CONTENT_TEMPLATE"])
        self.assertEqual(content[0x00081199].item_names,
                         ["REF_SOP", "REF_SOP_FOR_IMAGE_REF_MACRO",
                          "REF_SOP_FOR_WAVEFORM_REF_MACRO"])
        image = {a.tag for a in INFO.item("REF_SOP_FOR_IMAGE_REF_MACRO")}
        self.assertTrue({0x00081150, 0x00081155, 0x00081160} <= image)
        waveform = {a.tag for a in INFO.item("REF_SOP_FOR_WAVEFORM_REF_MACRO")}
        self.assertTrue({0x00081150, 0x00081155, 0x0040A0B0} <= waveform)
        measured = {a.tag for a in INFO.item("MEASURED_VALUE")}
        self.assertTrue({0x0040A30A, 0x004008EA} <= measured)
        template = {a.tag for a in INFO.item("CONTENT_TEMPLATE")}
        self.assertTrue({0x00080105, 0x0040DB00} <= template)

    def test_every_attribute_is_well_formed(self):
        """Known VRs, a type with a condition exactly for 1C and 2C, values
        only where the library compares them, and sequences naming items
        that have sections."""
        sections = [(s["NAME"], c, INFO.message(s["NAME"], c))
                    for s in INFO.srv.services.values() if s["TYPE"] == "BASE"
                    for c in s["COMMANDS"]]
        sections += [(name, "ITEM", INFO.item(name)) for name in INFO.srv.items
                     if INFO.has_item_section(name)]
        for name, command, attrs in sections:
            for attr in attrs:
                where = "%s %s (%04X,%04X)" % (name, command, attr.tag >> 16, attr.tag & 0xFFFF)
                self.assertIn(attr.vr, common.ALL_VRS, where)
                self.assertIn(attr.type, ("1", "1C", "2", "2C", "3"), where)
                self.assertEqual(attr.condition is not None, attr.type.endswith("C"), where)
                if attr.vr == "SQ":
                    self.assertTrue(attr.item_names, where)
                    for item in attr.item_names:
                        self.assertTrue(INFO.has_item_section(item), where + " " + item)
                elif attr.values:
                    self.assertIn(attr.vr, common.VALUE_VRS, where)
                    self.assertEqual(sorted(attr.values), list(range(1, len(attr.values) + 1)))
                    # The library converts valid values of the binary VRs to
                    # numbers when it loads the template; one that is no
                    # number would fail the whole template.
                    if attr.vr in ("US", "SS", "UL", "SL", "AT", "FL", "FD"):
                        for values in attr.values.values():
                            for value in values:
                                self.assertRegex(value, NUMBER, where)
                if attr.default is not None:
                    self.assertNotIn(attr.vr, ("OB", "OW", "OL", "OD", "OF", "UN", "SQ"), where)

    def test_storage_messages_default_to_their_sop_class(self):
        for service in INFO.srv.services.values():
            # The directory and the retired study content notification are no
            # composite instances.
            if "C_STORE_RQ" not in service["COMMANDS"] or service["NAME"] in (
                    "DICOMDIR", "STUDY_CONTENT_NOTIFICATION"):
                continue
            attrs = {a.tag: a for a in INFO.message(service["NAME"], "C_STORE_RQ")}
            if not attrs:
                continue
            with self.subTest(service=service["NAME"]):
                self.assertEqual(attrs[0x00080016].type, "1")
                self.assertEqual(attrs[0x00080016].default, service["UID"])

    def test_a_storage_message_holds_its_modules(self):
        ct = {a.tag: a for a in INFO.message("STANDARD_CT", "C_STORE_RQ")}
        self.assertEqual(ct[0x00100020].type, "2")              # Patient ID
        self.assertIn("CT", ct[0x00080060].values[1])          # Modality, defined terms
        self.assertEqual(ct[0x00080060].kind, "D")
        self.assertEqual(ct[0x00200032].type, "1")              # Image Position (Patient)
        self.assertEqual(ct[0x00280030].type, "1")              # Pixel Spacing
        self.assertEqual(ct[0x7FE00010].type, "1C")             # Pixel Data
        self.assertEqual(ct[0x00180010].type, "2C")             # Contrast/Bolus Agent, C module
        self.assertEqual(ct[0x00180010].condition, "NeedModuleContrastBolus_MBPO")
        self.assertEqual(ct[0x00080008].values[1], ["ORIGINAL", "DERIVED"])
        enhanced = {a.tag: a for a in INFO.message("ENHANCED_CT_IMAGE", "C_STORE_RQ")}
        self.assertEqual(enhanced[0x00080060].values, {1: ["CT"]})  # enumerated by CT Series
        self.assertEqual(enhanced[0x00080060].kind, "E")
        self.assertEqual(enhanced[0x00080060].default, "CT")
        mr = {a.tag: a for a in INFO.message("ENHANCED_MR_IMAGE", "C_STORE_RQ")}
        self.assertEqual(mr[0x52009229].item_names, ["FUNC_GROUP_ENHANCED_MR_SHARE"])
        self.assertEqual(mr[0x52009230].item_names, ["FUNC_GROUP_ENHANCED_MR_FRAME"])

    def test_query_and_worklist_identifiers(self):
        find = {a.tag: a for a in INFO.message("PATIENT_ROOT_QR_FIND", "C_FIND_RQ")}
        self.assertEqual(find[0x00080052].type, "1")
        self.assertEqual(find[0x00080052].values[1], ["PATIENT", "STUDY", "SERIES", "IMAGE"])
        self.assertEqual(find[0x00100020].type, "3")
        move = {a.tag: a for a in INFO.message("STUDY_ROOT_QR_MOVE", "C_MOVE_RQ")}
        self.assertEqual(move[0x0020000D].type, "1")
        self.assertEqual(move[0x0020000E].type, "1C")
        self.assertEqual(move[0x0020000E].condition, "A00080052_SERIES_QUERY_OR_BELOW")
        mwl = {a.tag: a for a in INFO.message("MODALITY_WORKLIST_FIND", "C_FIND_RSP")}
        self.assertEqual(mwl[0x00400100].item_names, ["SCHEDULED_PROCEDURE_STEP_MWL_CFIND_RSP"])
        self.assertEqual(mwl[0x00100010].type, "1")
        commit = {a.tag: a for a in INFO.message("STORAGE_COMMITMENT_PUSH", "N_EVENT_REPORT_RQ")}
        self.assertEqual(commit[0x00081195].type, "1")
        self.assertEqual(commit[0x00081198].item_names, ["FAILED_SOP"])

    def test_dicomdir_records(self):
        attrs = {a.tag: a for a in INFO.message("DICOMDIR", "C_STORE_RQ")}
        records = attrs[0x00041220].item_names
        self.assertEqual(records[:4], ["DIR_REC_PATIENT", "DIR_REC_STUDY", "DIR_REC_SERIES",
                                       "DIR_REC_IMAGE"])
        for name in records:
            record = {a.tag: a for a in INFO.item(name)}
            for tag in (0x00041400, 0x00041410, 0x00041420, 0x00041430):
                self.assertIn(tag, record, name)
            self.assertEqual(len(record[0x00041430].values[1]), 1, name)
        patient = {a.tag: a for a in INFO.item("DIR_REC_PATIENT")}
        self.assertEqual(patient[0x00041430].values[1], ["PATIENT"])
        self.assertEqual(patient[0x00100020].type, "1")


if __name__ == "__main__":
    unittest.main()

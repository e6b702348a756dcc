#!/usr/bin/env python3
"""The generator's reading of the standard's conditions
(tools/gen_msginfo_condition_trees.py): condition texts in the tables' form,
read into the entries of the library's table, and the argument texts of the
combinations checked.  Runs without the tables themselves: a small
dictionary and SOP class list stand in for them.  Then the shipped output:
every condition name of qv3msg/info.pfl is an entry of the written table
with a function of its own, save the few that cannot tell, which the
generator's report counts.

Environment: PYTHONPATH holding tools/."""
import collections
import os
import pathlib
import re
import tempfile
import unittest

import gen_condition_table
import gen_msginfo_condition_trees as trees
import gen_msginfo_tpl as tpl
import gen_sequence_limits
import gen_value_rules

ROOT = pathlib.Path(__file__).resolve().parents[2]

KEYWORDS = {
    "Modality": 0x00080060, "SOPClassUID": 0x00080016, "WindowCenter": 0x00281050,
    "WindowWidth": 0x00281051, "VOILUTSequence": 0x00283010, "SamplesPerPixel": 0x00280002,
    "NumberOfFrames": 0x00280008, "PhotometricInterpretation": 0x00280004,
    "PixelPresentation": 0x00089205, "CodeValue": 0x00080100,
    "AnatomicRegionSequence": 0x00082218, "PixelMeasuresSequence": 0x00289110,
    "SharedFunctionalGroupsSequence": 0x52009229,
    "PerFrameFunctionalGroupsSequence": 0x52009230, "ImageType": 0x00080008,
    "FrameIncrementPointer": 0x00280009, "MultienergyCTAcquisition": 0x00189361,
    "RescaleType": 0x00281054, "ScanningSequence": 0x00180020, "ScanOptions": 0x00180022,
    "SequenceVariant": 0x00180021, "SeriesType": 0x00541000, "FrameOfReferenceUID": 0x00200052,
    "DimensionIndexSequence": 0x00209222, "ScanMode": 0x300A0308,
    "FunctionalSettlingPhaseFramesPresent": 0x00189803, "ConceptNameCodeSequence": 0x0040A043,
    "ConceptCodeSequence": 0x0040A168,
}


class SopClass:
    def __init__(self, name, uid):
        self.name, self.uid = name, uid


class Tables:
    """What the compiler reads of the standard's tables."""
    sop_classes = [SopClass("SecondaryCaptureImageStorage", "1.2.840.10008.5.1.4.1.1.7"),
                   SopClass("CTImageStorage", "1.2.840.10008.5.1.4.1.1.2")]

    @staticmethod
    def tag_of(keyword):
        return KEYWORDS.get(keyword)


def compile_conditions(text, mbpo=False):
    """{condition name: (entry name, entries made)} for a condn.tpl text."""
    with tempfile.NamedTemporaryFile("w", suffix=".tpl", delete=False) as f:
        f.write(text)
    try:
        read = trees.read_condition_trees(f.name)
    finally:
        os.unlink(f.name)
    compiler = trees.Compiler(Tables(), read)
    names = {name: compiler.condition(name, mbpo, []) for name in read}
    return names, {entry[0]: entry for entry in compiler.entries}, compiler


class ReadingTest(unittest.TestCase):
    def argument(self, text, name, mbpo=False):
        names, made, _ = compile_conditions(text, mbpo)
        entry = made[names[name]]
        self.assertEqual(entry[1], "Combination")
        self.assertEqual(entry[3], mbpo)
        return entry[2], made

    def test_terms_fold_left_to_right_from_does_not_hold(self):
        # (Shape is RECT or CIRC) and Width present, not Shape or (...).
        text = """Condition="A"
\tElement="Modality"\tStringValue="CT"
\tElement="Modality"\tStringValue="MR"
\tElement="WindowWidth"\tOperator="And"\tElementPresent=""
ConditionEnd
"""
        argument, made = self.argument(text, "A")
        self.assertEqual(argument, "A00080060_HAS_VALUE&A00080060_IS_CT_OR_MR&!A00281051_NOT_PRESENT")
        self.assertEqual(made["A00080060_IS_CT_OR_MR"][1:3], ("ValueIsOneOf", "00080060;CT;MR"))
        self.assertEqual(made["A00281051_NOT_PRESENT"][1:3], ("NotPresent", "00281051"))

    def test_a_first_term_joined_by_and_leaves_the_rest(self):
        # 0 & not-present | present: the "treat as U" form of the tables.
        text = """Condition="U"
\tElement="PixelMeasuresSequence"\tOperator="And" Modifier="Not" ElementPresentInPathFromRootFirstItem="PerFrameFunctionalGroupsSequence"
\tElement="PixelMeasuresSequence"\tOperator="Or" ElementPresentInPathFromRoot="SharedFunctionalGroupsSequence"
ConditionEnd
"""
        names, made, _ = compile_conditions(text)
        entry = made[names["U"]]
        self.assertEqual(entry[1:3], ("PresentInItem", "00289110;52009229;ROOT;ANY"))

    def test_groups_take_the_operator_and_modifier_of_their_closing_line(self):
        text = """Condition="G"
\tElement="PhotometricInterpretation"\tStringValue="PALETTE COLOR"
\t(
\t\tElement="WindowCenter"\tElementPresent=""
\t\tElement="VOILUTSequence"\tOperator="Or"\tElementPresent=""
\t) Modifier="Not" Operator="And"
ConditionEnd
"""
        argument, _ = self.argument(text, "G")
        self.assertEqual(argument, "A00280004_HAS_VALUE&A00280004_IS_PALETTE_COLOR"
                                   "&!(!A00281050_NOT_PRESENT|!A00283010_NOT_PRESENT)")

    def test_negated_tests_of_one_value_joined_by_and_read_as_one_list(self):
        text = """Condition="N"
\tElement="Modality"\tStringValue="XA"
\tElement="SOPClassUID"\tOperator="And" Modifier="Not" StringConstantFromRootAttribute="SecondaryCaptureImageStorageSOPClassUID"
\tElement="SOPClassUID"\tOperator="And" Modifier="Not" StringConstantFromRootAttribute="CTImageStorageSOPClassUID"
ConditionEnd
"""
        argument, made = self.argument(text, "N")
        self.assertEqual(argument, "A00080060_HAS_VALUE&A00080060_IS_XA&"
                                   "!A00080016_IN_CHAIN_IS_1_2_840_10008_5_1_4_1_1_7_OR_"
                                   "1_2_840_10008_5_1_4_1_1_2")
        listed = made["A00080016_IN_CHAIN_IS_1_2_840_10008_5_1_4_1_1_7_OR_1_2_840_10008_5_1_4_1_1_2"]
        self.assertEqual(listed[1:3], ("ValueIsOneOfInChain",
                                       "00080016;1.2.840.10008.5.1.4.1.1.7;1.2.840.10008.5.1.4.1.1.2"))

    def test_numbers_compared(self):
        text = """Condition="Frames"
\tElement="NumberOfFrames"\tBinaryValue="> 1"
ConditionEnd
Condition="Samples"
\tElement="SamplesPerPixel"\tBinaryValue="> 1"
ConditionEnd
Condition="Zero"
\tElement="NumberOfFrames"\tBinaryValue="!= 3"
ConditionEnd
Condition="Large"
\tElement="NumberOfFrames"\tBinaryValue="> 720"
ConditionEnd
"""
        names, made, compiler = compile_conditions(text)
        self.assertEqual(made[names["Frames"]][2],
                         "A00280008_PRESENT&A00280008_IS_NON_ZERO&!A00280008_IS_1")
        self.assertEqual(names["Samples"], "A00280002_GREATER_THAN_1")  # the listed entry
        self.assertEqual(made[names["Zero"]][2], "!(A00280008_PRESENT&A00280008_IS_3)")
        # A comparison the generic conditions cannot make: cannot tell.
        self.assertEqual(made[names["Large"]][1:4], ("DEFAULT", "", False))
        self.assertIn(names["Large"], compiler.cannot_tell)
        self.assertEqual(compiler.unsupported, {"BinaryValue > 720": 1})

    def test_values_in_items_and_long_lists_split(self):
        values = [f"T-{n:05d}" for n in range(60)]
        text = 'Condition="Paired"\n' + "".join(
            f'\tElement="CodeValue"\tOperator="Or"\tElementPresentWithin="AnatomicRegionSequence"'
            f'\tStringValue="{v}"\n' for v in values) + "ConditionEnd\n"
        argument, made = self.argument(text, "Paired")
        parts = argument.split("&", 1)
        self.assertEqual(made[parts[0]][1:3], ("PresentInItem", "00080100;00082218;OBJECT;ANY"))
        lists = parts[1].strip("()").split("|")
        self.assertGreater(len(lists), 1)
        read = []
        for name in lists:
            check, text_ = made[name][1:3]
            self.assertEqual(check, "PresentInItem")
            self.assertLess(len(text_), 256)
            read += text_.split(";")[4:]
        self.assertEqual(read, values)

    def test_tags_among_values_image_type_and_absent_sop_classes(self):
        text = """Condition="Pointer"
\tElement="FrameIncrementPointer"\tTagValue="0x0018,0x1063"
ConditionEnd
Condition="Whole"
\tElement="ImageType"\tValueSelector="2"\tStringValue="STATIC"
\tElement="ImageType"\tValueSelector="2"\tStringValue="WHOLE BODY"
\tElement="ImageType"\tValueSelector="3"\tOperator="And" StringValue="TRANSMISSION"
ConditionEnd
Condition="Unknown"
\tElement="SOPClassUID"\tStringConstantFromRootAttribute="NoSuchStorageSOPClassUID"
ConditionEnd
Condition="Words"
ConditionEnd
"""
        names, made, compiler = compile_conditions(text)
        self.assertEqual(names["Pointer"], "A00280009_POINTS_TO_FRAME_TIME")
        self.assertEqual(made[names["Whole"]][2],
                         "A00080008_VAL3_IS_STATIC_OR_WHOLE_BODY&A00080008_VAL_4_IS_TRANSMISSION")
        self.assertEqual(made["A00080008_VAL3_IS_STATIC_OR_WHOLE_BODY"][1:3],
                         ("ImageTypeValue3Is", "STATIC;WHOLE BODY"))
        for words in ("Unknown", "Words"):
            self.assertIn(names[words], compiler.cannot_tell)

    def test_other_values_and_enclosing_objects(self):
        text = """Condition="InversionRecovery"
\tElement="ScanningSequence"\tValueSelector="*"\tStringValue="IR"
ConditionEnd
Condition="Gated"
\tElement="ScanOptions"\t\t\t\t\t\t\tValueSelector="*"\tStringValue="CG"
\tElement="ScanOptions"\t\t\tOperator="Or"\tValueSelector="*"\tStringValue="PPG"
ConditionEnd
Condition="NotEchoPlanarOrSegmented"
\tElement="ScanningSequence"\t\t\t\t\t\tModifier="Not" ValueSelector="*"\tStringValue="EP"
\tElement="SequenceVariant"\t\tOperator="Or"\t               ValueSelector="*"\tStringValue="SK"
ConditionEnd
Condition="Reprojection"
\tElement="SeriesType"\t\t\t\tValueSelector="1"\tStringValue="REPROJECTION"
ConditionEnd
Condition="InParent"
\tElement="FrameOfReferenceUID"\t\t\tElementPresentAbove=""
ConditionEnd
Condition="ModeAbove"
\tElement="ScanMode"\t\t\tStringValueAbove="MODULATED"
ConditionEnd
Condition="InRoot"
\tElement="DimensionIndexSequence"\t\t\tElementPresentInRoot=""
ConditionEnd
Condition="RootValue"
\tElement="FunctionalSettlingPhaseFramesPresent"\tStringValueFromRoot="YES"
ConditionEnd
"""
        names, made, compiler = compile_conditions(text)
        self.assertEqual(made[names["InversionRecovery"]][1:3],
                         ("SelectedValueIs", "00180020;*;IR"))
        self.assertEqual(made[names["Gated"]][1:3], ("SelectedValueIs", "00180022;*;CG;PPG"))
        self.assertEqual(made[names["NotEchoPlanarOrSegmented"]][2],
                         "!A00180020_ANY_IS_EP|A00180021_ANY_IS_SK")
        self.assertEqual(made[names["Reprojection"]][1:3],
                         ("SelectedValueIs", "00541000;2;REPROJECTION"))
        self.assertEqual(made[names["InParent"]][1:3], ("InEnclosing", "00200052;ABOVE"))
        self.assertEqual(made[names["ModeAbove"]][1:3],
                         ("InEnclosing", "300A0308;ABOVE;MODULATED"))
        self.assertEqual(made[names["InRoot"]][1:3], ("InEnclosing", "00209222;ROOT"))
        self.assertEqual(made[names["RootValue"]][1:3], ("InEnclosing", "00189803;ROOT;YES"))
        self.assertFalse(compiler.cannot_tell)
        self.assertEqual(compiler.unsupported, {})

    def test_conditions_in_words_the_library_decides(self):
        _, _, compiler = compile_conditions("")
        name = compiler.condition("ExtendedCharacterSetUsed", False, [])
        self.assertEqual(name, "ExtendedCharacterSetUsed")
        entry = next(e for e in compiler.entries if e[0] == name)
        self.assertEqual(entry[1:4], ("SPECIFIC", "", False))
        self.assertFalse(compiler.cannot_tell)

    def test_module_and_own_condition_together(self):
        # Named after both, unlike any entry of the list.
        _, _, compiler = compile_conditions("")
        combined = compiler.combine("NeedModuleVOILUT_MBPO", "A00281050_PRESENT", False)
        self.assertEqual(combined, "A00281050_PRESENT_WITHIN_NeedModuleVOILUT_MBPO")
        entry = next(e for e in compiler.entries if e[0] == combined)
        self.assertEqual(entry[1:4], ("Combination",
                                      "NeedModuleVOILUT_MBPO|OWN_VALUE_PRESENT&A00281050_PRESENT",
                                      False))
        # An own condition that cannot be told lends its flag to the whole.
        words = compiler.cannot_tell_entry("NoCondition")
        combined = compiler.combine("NeedModuleVOILUT_MBPO", words, False)
        entry = next(e for e in compiler.entries if e[0] == combined)
        self.assertTrue(entry[3])

    def test_three_valued_folding_of_what_cannot_be_told(self):
        lit, ref = trees.lit, trees.ref
        self.assertEqual(trees.both(lit("0"), lit("2")), lit("0"))
        self.assertEqual(trees.either(lit("1"), lit("2")), lit("1"))
        self.assertEqual(trees.both(lit("2"), lit("2")), lit("2"))
        self.assertEqual(trees.either(lit("0"), ref("X")), ref("X"))
        self.assertEqual(trees.negation(lit("2")), lit("2"))
        self.assertEqual(trees.render(trees.both(ref("A"), trees.either(ref("B"), ref("C")))),
                         "A&(B|C)")
        self.assertEqual(trees.render(trees.either(trees.both(ref("A"), ref("B")), ref("C"))),
                         "A&B|C")


def shipped_condition_names():
    """{condition name: conditional attribute lines} of the shipped info.pfl."""
    used = collections.Counter()
    with open(ROOT / "qv3msg/info.pfl") as info:
        for line in info:
            m = re.match(r"[^@]*@[^@]*@[12]C\(([^)]*)\)@", line)
            if m:
                used[m.group(1)] += 1
    return dict(used)


class ShippedTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.used = shipped_condition_names()
        cls.entries, cls.listed = gen_condition_table.read(ROOT)
        cls.by_name = {entry[0]: entry for entry in cls.entries}

    def test_every_used_name_has_a_function_unless_it_cannot_tell(self):
        self.assertGreater(len(self.used), 800)
        self.assertEqual(len(self.by_name), len(self.entries))
        cannot = set()
        for name in self.used:
            with self.subTest(name=name):
                self.assertIn(name, self.by_name)
                _, check, argument, present = self.by_name[name]
                if check == "DEFAULT":
                    # Cannot tell: a present attribute draws "Unable to
                    # check condition", save under the tables' NoCondition,
                    # which is only checked for its values.
                    self.assertEqual(present, name == "NoCondition")
                    cannot.add(name)
                elif check != "SPECIFIC":
                    self.assertTrue(argument)
        self.assertIn("NoCondition", cannot)
        self.assertLessEqual(len(cannot), 25)
        # Conditions on any value, or on the enclosing objects, are evaluated.
        for decided in ("MRIsInversionRecovery", "MRIsNotEchoPlanarOrIsSegmentedKSpace",
                        "ShutterShapeIsCircular", "ExtendedCharacterSetUsed",
                        "DimensionIndexSequencePresent", "TypeOfOpticalCorrectionAboveIsToric"):
            self.assertNotIn(decided, cannot)

        # The generator's report counts exactly these, and names each.
        report = gen_condition_table.report(self.entries, self.listed, self.used, {})
        lines = sum(self.used[name] for name in cannot)
        self.assertTrue(report[1].endswith(f": {len(cannot)} names on {lines} lines"), report[1])
        self.assertEqual(report[2:], [f"    {name}: {self.used[name]}" for name in sorted(cannot)])

    def test_the_table_reads_back_as_written(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "qv3alib/validation").mkdir(parents=True)
            gen_condition_table.write(root, self.entries, self.listed)
            self.assertEqual(gen_condition_table.read(root), (self.entries, self.listed))
            self.assertEqual((root / gen_condition_table.TABLE).read_text(),
                             (ROOT / gen_condition_table.TABLE).read_text())


class SequenceLimitsTest(unittest.TestCase):
    def test_a_sequence_is_single_only_where_every_table_line_says_so(self):
        def sequence(keyword, vm, body=()):
            line = tpl.TplAttr({"Sequence": keyword, **({"VM": vm} if vm else {})}, True)
            line.body.extend(body)
            return line

        class Std:
            modules = {"A": [sequence("ConceptNameCodeSequence", "1"),
                             sequence("PixelMeasuresSequence", "1",
                                      [sequence("AnatomicRegionSequence", "1")])],
                       "B": [sequence("ConceptNameCodeSequence", "0-1"),
                             sequence("AnatomicRegionSequence", "1-n"),
                             sequence("SharedFunctionalGroupsSequence", None)]}
            macros = {"M": [tpl.TplAttr({"Name": "CodeValue", "VM": "1"}, False)]}

            @staticmethod
            def tag_of(keyword):
                return KEYWORDS.get(keyword)

        self.assertEqual(gen_sequence_limits.single_item_sequences(Std()),
                         {0x0040A043: "ConceptNameCodeSequence",
                          0x00289110: "PixelMeasuresSequence"})

    def test_the_shipped_list_reads_back_as_written(self):
        shipped = gen_sequence_limits.read(ROOT)
        self.assertIn(0x52009229, shipped)
        self.assertIn(0x0040A168, shipped)
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "qv3alib/validation").mkdir(parents=True)
            gen_sequence_limits.write(root, shipped)
            self.assertEqual((root / gen_sequence_limits.LIST).read_text(),
                             (ROOT / gen_sequence_limits.LIST).read_text())


class ValueRulesTest(unittest.TestCase):
    def test_the_shipped_list_reads_back_as_written(self):
        rules = gen_value_rules.read(ROOT)
        entries = {entry[0] for entry in gen_condition_table.read(ROOT)[0]}
        # The samples a photometric interpretation needs; 8 bits for the
        # RGB and YBR pixels of an ultrasound image; each condition an entry.
        us = {(tag, values) for service, tag, _, values in rules if service == "STANDARD_US_MF"}
        self.assertIn((0x00280002, ("1",)), us)
        self.assertIn((0x00280002, ("3",)), us)
        self.assertIn((0x00280100, ("8",)), us)
        self.assertTrue(all(rule[2] in entries for rule in rules))
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "qv3alib/validation").mkdir(parents=True)
            gen_value_rules.write(root, rules)
            self.assertEqual((root / gen_value_rules.LIST).read_text(),
                             (ROOT / gen_value_rules.LIST).read_text())


class ReportTest(unittest.TestCase):
    def test_cannot_tell_counts_listed_and_made_entries_the_data_uses(self):
        entries = [("LISTED_WORDS", "DEFAULT", "", True),
                   ("LISTED_UNUSED", "DEFAULT", "", True),
                   ("A00100010_NOT_PRESENT", "NotPresent", "00100010", False),
                   ("MadeWords", "DEFAULT", "", True),
                   ("Made", "Combination", "LISTED_WORDS|A00100010_NOT_PRESENT", False)]
        used = {"LISTED_WORDS": 2, "A00100010_NOT_PRESENT": 4, "MadeWords": 3, "Made": 1}
        report = gen_condition_table.report(entries, 3, used, {"ElementPresentAbove": 5})
        self.assertEqual(report, [
            "conditions: 4 names on 10 conditional attribute lines; 3 listed entries and 2 made "
            "here (Combination 1, DEFAULT 1)",
            "  cannot tell (the tables give the rule in words, or it depends on more than the "
            "data set): 2 names on 5 lines",
            "    LISTED_WORDS: 2",
            "    MadeWords: 3",
            "  tests the library cannot make, read as \"cannot tell\" inside their conditions: "
            "ElementPresentAbove 5"])


if __name__ == "__main__":
    unittest.main()

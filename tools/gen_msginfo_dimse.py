"""Hand-written message information: the data sets of the services that are
not storage services (the attributes and keys of the standard's service
classes: verification, query/retrieve, worklists, procedure steps, storage
commitment, print management, notifications and the rest) and the records
of a DICOMDIR.  Part of tools/gen_msginfo.py.

A definition is a list of specs:
  a(keyword, type, cond=..., E=[...] or D=[...] or groups=[(kind, [...]), ...])
  sq(keyword, type, item, cond=...)   item: a macro of the tables ("@Name"),
                                      a name defined in ITEMS, or (name, specs)
Types are those of the standard's tables; in requests of C-FIND the keys
are Type 3, since any key may be left out."""
import re

import gen_msginfo_condition_trees as condition_trees
import gen_msginfo_conditions as conditions
import gen_msginfo_expand as expand
from gen_msginfo_model import VALUE_VRS, Attr, merge_attr


class Spec:
    def __init__(self, keyword, type_, cond=None, item=None, sets=None, default=None):
        self.keyword, self.type, self.cond = keyword, type_, cond
        self.item, self.sets, self.default = item, sets or {}, default


def a(keyword, type_="3", cond=None, E=None, D=None, groups=None, default=None):
    sets = {}
    if E:
        sets[0] = ("E", list(E))
    if D:
        sets[0] = ("D", list(D))
    for number, (kind, values) in enumerate(groups or [], 1):
        sets[number] = (kind, list(values))
    return Spec(keyword, type_, cond, None, sets, default)


def sq(keyword, type_, item, cond=None):
    return Spec(keyword, type_, cond, item)


def retype(specs, type_="3", keep=()):
    """The same specs with every type set to `type_` (keywords in `keep`
    keep theirs); nested items are left as they are."""
    out = []
    for spec in specs:
        new = Spec(spec.keyword, spec.type, spec.cond, spec.item, spec.sets, spec.default)
        if spec.keyword not in keep:
            new.type, new.cond = type_, None
        out.append(new)
    return out


# Conditions the library cannot evaluate keep these descriptive names.
C_SUCCESS = "SuccessfulInstancesPresent"
C_FAILURE = "FailedInstancesPresent"

CODE = "CODE_SEQUENCE_MACRO"
REF = "REF_SOP"

# --- items shared by several services ----------------------------------------------

ITEMS = {
    CODE: "@CodeSequenceMacro",
    REF: "@SOPInstanceReferenceMacro",
    "HL7_HIERARCHIC_DESIGNATOR_MACRO": "@HL7v2HierarchicDesignatorMacro",
    "ISSUER_PATIENT_ID_QUALIFIERS": "%Patient/IssuerOfPatientIDQualifiersSequence",
    "OTHER_PATIENT_IDS": "%Patient/OtherPatientIDsSequence",
    "REF_PATIENT": "@SOPInstanceReferenceMacro",
    "REF_PRESENTATION_LUT": "@SOPInstanceReferenceMacro",
    "REF_FILM_SESSION": "@SOPInstanceReferenceMacro",
    "REF_FILM_BOX": "@SOPInstanceReferenceMacro",
    "REF_IMAGE_BOX": "@SOPInstanceReferenceMacro",
    "REF_BASIC_ANNOTATION_BOX": "@SOPInstanceReferenceMacro",
    "REF_PRINT_JOB": "@SOPInstanceReferenceMacro",
    "REF_IMAGE_OVERLAY_BOX": "@SOPInstanceReferenceMacro",
    "REF_VOI_LUT_BOX": "@SOPInstanceReferenceMacro",
    "ICON_IMAGE": "@IconImageSequenceMacro",
    "PERSON_IDENTIFICATION_MACRO": "@PersonIdentificationMacro",
    "REF_STUDY": "@SOPInstanceReferenceMacro",
    "REF_VISIT": "@SOPInstanceReferenceMacro",
    "REF_PERFORMED_PROCEDURE_STEP": "@SOPInstanceReferenceMacro",
    "REQUEST_ATTRIBUTES": [
        a("AccessionNumber"), sq("IssuerOfAccessionNumberSequence", "3",
                                 "HL7_HIERARCHIC_DESIGNATOR_MACRO"),
        sq("ReferencedStudySequence", "3", "REF_STUDY"), a("StudyInstanceUID"),
        a("RequestedProcedureDescription"), sq("RequestedProcedureCodeSequence", "3", CODE),
        a("ReasonForTheRequestedProcedure"),
        sq("ReasonForRequestedProcedureCodeSequence", "3", CODE), a("RequestedProcedureID"),
        a("ScheduledProcedureStepDescription"), sq("ScheduledProtocolCodeSequence", "3", CODE),
        a("ScheduledProcedureStepID")],
}


def _attr(gen, spec):
    entry = gen.std.entry(spec.keyword)
    if entry is None:
        raise SystemExit(f"unknown keyword {spec.keyword} in a hand-written definition")
    vr = "SQ" if spec.item is not None else expand.canonical_vr(entry.vr)
    attr = Attr(entry.tag, vr, entry.vm, spec.type, None, spec.keyword)
    if spec.type in ("1C", "2C"):
        attr.cond = condition(gen, spec.cond)
    if vr in VALUE_VRS:
        attr.sets = {k: (kind, list(v)) for k, (kind, v) in spec.sets.items()}
    attr.default = spec.default
    if spec.item is not None:
        attr.items = [item(gen, spec.item, spec.keyword)]
    return attr


# Conditions of the hand-written definitions that are tests of attributes:
# (attribute, "present" or "absent") joined by "and", and whether the
# attribute may be present otherwise.  The other names of these definitions
# depend on the message around the data set (the action or event, the
# status) or on words only; the library cannot tell them.
HAND_WRITTEN_CONDITIONS = {
    "VOILUTSequenceAbsent": ([("VOILUTSequence", "absent")], False),
    "PresentationLUTShapeAbsent": ([("PresentationLUTShape", "absent")], False),
    "PresentationLUTSequenceAbsent": ([("PresentationLUTSequence", "absent")], False),
    "ScheduledProtocolCodeSequenceNotPresent": ([("ScheduledProtocolCodeSequence", "absent")],
                                                True),
    "ScheduledProcedureStepDescriptionNotPresent": (
        [("ScheduledProcedureStepDescription", "absent")], True),
    "RequestedProcedureCodeSequenceNotPresent": ([("RequestedProcedureCodeSequence", "absent")],
                                                 True),
    "RequestedProcedureDescriptionNotPresent": ([("RequestedProcedureDescription", "absent")],
                                                True),
    "RetrieveLocationUIDAndURLAbsent": ([("RetrieveLocationUID", "absent"),
                                         ("RetrieveURL", "absent")], True),
    "AnnotationDisplayFormatIDPresent": ([("AnnotationDisplayFormatID", "present")], False),
}


def condition(gen, name):
    """A condition of a hand-written spec: a name of the library's table as
    it stands, a condition of the standard's tables mapped like theirs, a
    test of attributes above, any other name an entry that cannot tell."""
    if not name:
        return gen.std.condition(None, False)
    if re.match(r"A[0-9A-F]{8}_", name) or name.isupper():
        if not conditions.is_known(name):
            raise SystemExit(f"{name} is not a condition name of the library")
        return name
    if name in gen.std.conditions:
        return gen.std.condition(name, False)
    if name in HAND_WRITTEN_CONDITIONS:
        tests, mbpo = HAND_WRITTEN_CONDITIONS[name]
        tree = condition_trees.Group()
        for keyword, how in tests:
            term = condition_trees.Test({"Element": keyword, "ElementPresent": "",
                                         "Operator": "And"})
            term.negate = how == "absent"
            tree.terms.append(term)
        gen.std.compiler.trees.setdefault(name, tree)
        return gen.std.compiler.condition(name, mbpo, [])
    if name in condition_trees.DECIDED_IN_CODE:
        return gen.std.compiler.condition(name, False, [])
    return gen.std.compiler.cannot_tell_entry(name)


def build(gen, specs, context=""):
    attrs = {}
    for spec in specs:
        merge_attr(gen.items, attrs, _attr(gen, spec))
    return attrs


def item(gen, ref, keyword=""):
    """The item id of an item reference of a spec."""
    name = None
    if isinstance(ref, tuple):
        name, content = ref
    elif ref in ITEMS:
        name, content = ref, ITEMS[ref]
    else:
        content = ref
    if isinstance(content, str) and content.startswith("%"):
        module, keyword_in = content[1:].split("/")
        line = _find_sequence(gen.std.modules.get(module) or gen.std.macros[module], keyword_in,
                              gen.std.macros)
        expander = expand.Expander(gen.std, gen.items)
        attrs = gen.items.attrs[expander.attribute(line, None, module).items[0]]
    elif isinstance(content, str) and content.startswith("@"):
        expander = expand.Expander(gen.std, gen.items)
        attrs = expander.body(gen.std.macros[content[1:]], None, content[1:])
    elif isinstance(content, str):
        if content in gen.fixed_items:
            return gen.fixed_items[content]
        raise SystemExit(f"unknown item {content}")
    else:
        attrs = build(gen, content)
    if name:
        return gen.named_item(attrs, name, (keyword, ""))
    return gen.items.intern(attrs, (keyword, ""))


def _find_sequence(lines, keyword, macros=None, top=True):
    """The sequence line of a keyword in a module or macro, or in the macros
    it invokes."""
    for line in lines:
        found = None
        if getattr(line, "is_sequence", False):
            if line.keyword == keyword:
                return line
            found = _find_sequence(line.body, keyword, macros, False)
        elif macros is not None and hasattr(line, "macro") and line.macro in macros:
            found = _find_sequence(macros[line.macro], keyword, macros, False)
        if found is not None:
            return found
    if top:
        raise SystemExit(f"no sequence {keyword} in the tables")
    return None


def sections(gen, service, table):
    """Adds the sections of a service: `table` maps a command to specs."""
    for command, specs in table.items():
        if command not in gen.commands[service]:
            raise SystemExit(f"{service} has no command {command}")
        gen.sections[(service, command)] = build(gen, specs)


# --- query/retrieve ------------------------------------------------------------------

QR_COMMON = [a("SpecificCharacterSet"), a("TimezoneOffsetFromUTC"), a("QueryRetrieveView"),
             a("RetrieveAETitle"), a("InstanceAvailability"), a("RetrieveURL"),
             a("RetrieveLocationUID"), a("StorageMediaFileSetID"), a("StorageMediaFileSetUID")]
QR_PATIENT = [
    a("PatientName"), a("PatientID"), a("IssuerOfPatientID"),
    sq("IssuerOfPatientIDQualifiersSequence", "3", "ISSUER_PATIENT_ID_QUALIFIERS"),
    sq("ReferencedPatientSequence", "3", "REF_PATIENT"), a("PatientBirthDate"),
    a("PatientBirthTime"), a("PatientSex"), sq("OtherPatientIDsSequence", "3", "OTHER_PATIENT_IDS"),
    a("OtherPatientNames"), a("EthnicGroup"), a("PatientComments"),
    a("NumberOfPatientRelatedStudies"), a("NumberOfPatientRelatedSeries"),
    a("NumberOfPatientRelatedInstances")]
QR_STUDY = [
    a("StudyDate"), a("StudyTime"), a("AccessionNumber"),
    sq("IssuerOfAccessionNumberSequence", "3", "HL7_HIERARCHIC_DESIGNATOR_MACRO"),
    a("StudyID"), a("StudyInstanceUID"), a("ModalitiesInStudy"), a("SOPClassesInStudy"),
    sq("AnatomicRegionsInStudyCodeSequence", "3", CODE), a("ReferringPhysicianName"),
    a("StudyDescription"), sq("ProcedureCodeSequence", "3", CODE),
    a("NameOfPhysiciansReadingStudy"), a("AdmittingDiagnosesDescription"),
    sq("ReferencedStudySequence", "3", "REF_STUDY"), a("PatientAge"), a("PatientSize"),
    a("PatientWeight"), a("Occupation"), a("AdditionalPatientHistory"), a("OtherStudyNumbers"),
    a("NumberOfStudyRelatedSeries"), a("NumberOfStudyRelatedInstances")]
QR_SERIES = [
    a("Modality"), a("SeriesNumber"), a("SeriesInstanceUID"),
    a("NumberOfSeriesRelatedInstances"), a("SeriesDescription"), a("SeriesDate"),
    a("SeriesTime"), a("BodyPartExamined"), a("Laterality"),
    a("PerformedProcedureStepStartDate"), a("PerformedProcedureStepStartTime"),
    sq("RequestAttributesSequence", "3", "REQUEST_ATTRIBUTES")]
QR_IMAGE = [
    a("InstanceNumber"), a("SOPInstanceUID"), a("SOPClassUID"),
    a("AvailableTransferSyntaxUID"), a("ContentDate"), a("ContentTime"), a("NumberOfFrames"),
    a("Rows"), a("Columns"), a("BitsAllocated"), sq("ConceptNameCodeSequence", "3", CODE),
    a("CompletionFlag"), a("VerificationFlag"),
    sq("ContentTemplateSequence", "3", "CONTENT_TEMPLATE")]

LEVELS = {"patient": ["PATIENT", "STUDY", "SERIES", "IMAGE"],
          "study": ["STUDY", "SERIES", "IMAGE"],
          "patient_study": ["PATIENT", "STUDY"]}


def qr_find(root):
    keys = QR_COMMON + QR_PATIENT + QR_STUDY
    if root != "patient_study":
        keys = keys + QR_SERIES + QR_IMAGE
    level = a("QueryRetrieveLevel", "1", E=LEVELS[root])
    return {"C_FIND_RQ": [level] + keys, "C_FIND_RSP": [level] + keys, "C_CANCEL_RQ": []}


def qr_retrieve(root, command):
    """C-MOVE or C-GET: the level and the unique keys down to it."""
    specs = [a("QueryRetrieveLevel", "1", E=LEVELS[root])]
    if root in ("patient", "patient_study"):
        specs.append(a("PatientID", "1"))
        specs.append(a("StudyInstanceUID", "1C", "A00080052_STUDY_OR_BELOW"))
    else:
        specs.append(a("StudyInstanceUID", "1"))
    if root != "patient_study":
        specs.append(a("SeriesInstanceUID", "1C", "A00080052_SERIES_QUERY_OR_BELOW"))
        specs.append(a("SOPInstanceUID", "1C", "A00080052_IS_IMAGE"))
    response = [a("FailedSOPInstanceUIDList")]
    return {f"{command}_RQ": specs, f"{command}_RSP": response, "C_CANCEL_RQ": []}


def composite_retrieve(command, frames=True):
    levels = ["STUDY", "SERIES", "IMAGE"] + (["FRAME"] if frames else [])
    specs = [a("QueryRetrieveLevel", "1", E=levels), a("StudyInstanceUID", "1"),
             a("SeriesInstanceUID", "1C", "A00080052_SERIES_QUERY_OR_BELOW"),
             a("SOPInstanceUID", "1C", "A00080052_IS_IMAGE")]
    if frames:
        specs += [a("SimpleFrameList", "1C", "FrameLevelRetrieve"),
                  a("CalculatedFrameList", "1C", "FrameLevelRetrieve"),
                  a("TimeRange", "1C", "FrameLevelRetrieve")]
    return {f"{command}_RQ": specs, f"{command}_RSP": [a("FailedSOPInstanceUIDList")],
            "C_CANCEL_RQ": []}


def instance_model(keys, command):
    """FIND, MOVE or GET of an instance-level information model (hanging
    protocols, color palettes, implant templates, protocols)."""
    if command == "C_FIND":
        specs = [a("SOPClassUID"), a("SOPInstanceUID")] + keys
        return {"C_FIND_RQ": specs, "C_FIND_RSP": specs, "C_CANCEL_RQ": []}
    return {f"{command}_RQ": [a("SOPInstanceUID", "1")],
            f"{command}_RSP": [a("FailedSOPInstanceUIDList")], "C_CANCEL_RQ": []}


HANGING_PROTOCOL_KEYS = [
    a("HangingProtocolName"), a("HangingProtocolDescription"),
    a("HangingProtocolLevel", E=["MANUFACTURER", "SITE", "USER_GROUP", "SINGLE_USER"]),
    a("HangingProtocolCreator"), a("HangingProtocolCreationDateTime"),
    sq("HangingProtocolDefinitionSequence", "3", ("HANGING_PROTOCOL_DEFINITION", [
        a("Modality"), sq("AnatomicRegionSequence", "3", CODE), a("Laterality"),
        sq("ProcedureCodeSequence", "3", CODE),
        sq("ReasonForRequestedProcedureCodeSequence", "3", CODE)])),
    a("NumberOfPriorsReferenced"),
    sq("HangingProtocolUserIdentificationCodeSequence", "3", CODE)]
COLOR_PALETTE_KEYS = [a("ContentLabel"), a("ContentDescription"), a("ContentCreatorName"),
                      a("InstanceCreationDate"), a("InstanceCreationTime"),
                      sq("AlternateContentDescriptionSequence", "3",
                         ("ALTERNATE_CONTENT_DESCRIPTION", [
                             a("ContentDescription", "1"),
                             sq("LanguageCodeSequence", "1", CODE)]))]
GENERIC_IMPLANT_KEYS = [
    a("Manufacturer"), a("ImplantName"), a("ImplantPartNumber"), a("ImplantSize"),
    a("ImplantTemplateVersion"), a("EffectiveDateTime"), a("ImplantType"),
    sq("ImplantTargetAnatomySequence", "3", ("IMPLANT_TARGET_ANATOMY", [
        sq("AnatomicRegionSequence", "1", CODE)])),
    sq("ImplantRegulatoryDisapprovalCodeSequence", "3", CODE),
    sq("MaterialsCodeSequence", "3", CODE), sq("CoatingMaterialsCodeSequence", "3", CODE),
    sq("ImplantTypeCodeSequence", "3", CODE), sq("FixationMethodCodeSequence", "3", CODE)]
IMPLANT_ASSEMBLY_KEYS = [
    a("ImplantAssemblyTemplateName"), a("ImplantAssemblyTemplateIssuer"),
    a("ImplantAssemblyTemplateVersion"), a("ImplantAssemblyTemplateType"),
    sq("ProcedureTypeCodeSequence", "3", CODE), a("EffectiveDateTime"),
    sq("ImplantAssemblyTemplateTargetAnatomySequence", "3", ("IMPLANT_ASSMBLY_TMPL_TARGET_ANAT", [
        sq("AnatomicRegionSequence", "1", CODE)]))]
IMPLANT_GROUP_KEYS = [
    a("ImplantTemplateGroupName"), a("ImplantTemplateGroupDescription"),
    a("ImplantTemplateGroupIssuer"), a("ImplantTemplateGroupVersion"), a("EffectiveDateTime"),
    sq("ImplantTemplateGroupTargetAnatomySequence", "3", ("IMPLANT_TEMPLATE_GRP_TARGET_ANAT", [
        sq("AnatomicRegionSequence", "1", CODE)]))]


def protocol_keys(suffix):
    return [
        a("ProtocolName"), a("Modality"), a("ContentDate"), a("ContentTime"),
        sq("ModelSpecificationSequence", "3", (f"MODEL_SPECIFICATION_IN_DEFINED_PROCEDURE_"
                                               f"PROTOCOL_{suffix}", [
            a("Manufacturer"), a("ManufacturerModelName"), a("DeviceSerialNumber"),
            a("SoftwareVersions")])),
        sq("PotentialScheduledProtocolCodeSequence", "3", CODE),
        sq("PotentialRequestedProcedureCodeSequence", "3", CODE),
        sq("PotentialReasonsForProcedureCodeSequence", "3", CODE),
        a("PotentialReasonsForProcedure"), a("ProtocolDesignRationale")]


def approval_keys(suffix):
    code = (f"CODE_SEQUENCE_IN_PROTOCOL_APPROVAL_{suffix}", "@CodeSequenceMacro")
    return [
        sq("ApprovalSequence", "3", (f"APPROVAL_IN_PROTOCOL_APPROVAL_{suffix}", [
            a("AssertionDateTime"),
            sq("AssertionCodeSequence", "3", code),
            sq("AsserterIdentificationSequence", "3",
               (f"ASSERTER_IDENTIFICATION_IN_PROTOCOL_APPROVAL_{suffix}", [
                   a("ObserverType"), a("PersonName"), a("InstitutionName"),
                   sq("PersonIdentificationCodeSequence", "3", code)])),
            a("AssertionExpirationDateTime")])),
        sq("ApprovalSubjectSequence", "3", REF)]


# --- worklists ------------------------------------------------------------------------------

def mwl(request):
    """Modality worklist keys: every key Type 3 in the request; in the
    response the return key types."""
    s = "RQ" if request else "RSP"

    def t(type_):
        return "3" if request else type_

    code = (f"CODE_SEQUENCE_MWL_CFIND_{s}", "@CodeSequenceMacro")
    sps = [
        a("ScheduledStationAETitle", t("1")), a("ScheduledProcedureStepStartDate", t("1")),
        a("ScheduledProcedureStepStartTime", t("1")), a("ScheduledProcedureStepEndDate"),
        a("ScheduledProcedureStepEndTime"), a("Modality", t("1")),
        a("ScheduledPerformingPhysicianName", t("2")),
        sq("ScheduledPerformingPhysicianIdentificationSequence", "3",
           "PERSON_IDENTIFICATION_MACRO"),
        a("ScheduledProcedureStepDescription", t("1C"), None if request else
          "ScheduledProtocolCodeSequenceNotPresent"),
        sq("ScheduledProtocolCodeSequence", t("1C"),
           (f"SCHEDULED_PROTOCOL_CODE_MWL_CFIND_{s}", [
               a("CodeValue", "1C", "LongCodeValueAndURNCodeValueAbsent"),
               a("CodingSchemeDesignator", "1C", "CodeValueOrLongCodeValuePresent"),
               a("CodingSchemeVersion"), a("CodeMeaning", "1"), a("LongCodeValue"),
               a("URNCodeValue"),
               sq("ProtocolContextSequence", "3", (f"PROTOCOL_CONTEXT_MWL_CFIND_{s}", [
                   a("ValueType", "1"), sq("ConceptNameCodeSequence", "1", code),
                   a("DateTime"), a("PersonName"), a("TextValue"),
                   sq("ConceptCodeSequence", "3", code), a("NumericValue"),
                   sq("MeasurementUnitsCodeSequence", "3", code)]))]),
           None if request else "ScheduledProcedureStepDescriptionNotPresent"),
        a("ScheduledProcedureStepID", t("1")), a("ScheduledStationName", t("2")),
        a("ScheduledProcedureStepLocation", t("2")), a("PreMedication", t("2C"),
                                                       None if request else "PreMedicationNeeded"),
        a("ScheduledProcedureStepStatus"), a("CommentsOnTheScheduledProcedureStep"),
        a("RequestedContrastAgent", t("2C"), None if request else "ContrastAgentNeeded"),
        sq("ScheduledSpecimenSequence", "3", (f"SCHEDULED_SPECIMEN_MWL_CFIND_{s}", [
            a("ContainerIdentifier"), sq("ContainerTypeCodeSequence", "3", code),
            sq("SpecimenDescriptionSequence", "3", (f"SPECIMEN_DESCRIPTION_MWL_CFIND_{s}", [
                a("SpecimenIdentifier"), a("SpecimenUID")]))]))]
    pertinent = (f"PERTINENT_DOCUMENTS_MWL_CFIND_{s}", [
        a("ReferencedSOPClassUID"), a("ReferencedSOPInstanceUID"),
        sq("PurposeOfReferenceCodeSequence", "3", (
            f"PURPOSE_OF_REFERENCE_CODE_MWL_CFIND_{s}", "@CodeSequenceMacro")),
        a("DocumentTitle")])
    specs = [
        a("SpecificCharacterSet", t("1C"), None if request else "ExtendedCharacterSetUsed"),
        a("TimezoneOffsetFromUTC"),
        sq("ScheduledProcedureStepSequence", t("1"),
           (f"SCHEDULED_PROCEDURE_STEP_MWL_CFIND_{s}", sps)),
        a("RequestedProcedureID", t("1")), a("RequestedProcedureDescription", t("1C"),
                                              None if request else "RequestedProcedureCodeSequenceNotPresent"),
        sq("RequestedProcedureCodeSequence", t("1C"),
           (f"REQUESTED_PROCEDURE_CODE_MWL_CFIND_{s}", "@CodeSequenceMacro"),
           None if request else "RequestedProcedureDescriptionNotPresent"),
        a("StudyInstanceUID", t("1")), a("StudyDate"), a("StudyTime"),
        sq("ReferencedStudySequence", t("2"), (f"REF_STUDY_MWL_CFIND_{s}",
                                               "@SOPInstanceReferenceMacro")),
        a("RequestedProcedurePriority", t("2"), E=["STAT", "HIGH", "ROUTINE", "MEDIUM", "LOW"]),
        a("PatientTransportArrangements", t("2")), a("ReasonForTheRequestedProcedure"),
        sq("ReasonForRequestedProcedureCodeSequence", "3", code),
        a("RequestedProcedureComments"), a("RequestedProcedureLocation"),
        a("ConfidentialityCode"), a("ReportingPriority"),
        sq("PertinentDocumentsSequence", "3", pertinent),
        a("AccessionNumber", t("2")),
        sq("IssuerOfAccessionNumberSequence", "3", "HL7_HIERARCHIC_DESIGNATOR_MACRO"),
        a("RequestingPhysician", t("2")), a("RequestingService"),
        a("ReferringPhysicianName", t("2")), a("PlacerOrderNumberImagingServiceRequest"),
        a("FillerOrderNumberImagingServiceRequest"), a("AdmissionID", t("2")),
        sq("IssuerOfAdmissionIDSequence", "3", "HL7_HIERARCHIC_DESIGNATOR_MACRO"),
        a("CurrentPatientLocation", t("2")), a("InstitutionName"), a("RouteOfAdmissions"),
        a("AdmittingDiagnosesDescription"), sq("AdmittingDiagnosesCodeSequence", "3", code),
        a("PatientName", t("1")), a("PatientID", t("1")), a("IssuerOfPatientID"),
        sq("IssuerOfPatientIDQualifiersSequence", "3", "ISSUER_PATIENT_ID_QUALIFIERS"),
        sq("OtherPatientIDsSequence", "3", "OTHER_PATIENT_IDS"),
        a("PatientBirthDate", t("2")), a("PatientSex", t("2")),
        sq("ReferencedPatientSequence", t("2"),
           (f"REF_PATIENT_MWL_CFIND_{s}", "@SOPInstanceReferenceMacro")),
        sq("PatientPrimaryLanguageCodeSequence", "3",
           (f"PATIENTS_PRIMARY_LANGUAGE_CODE_MWL_CFIND_{s}", [
               a("CodeValue", "1C", "LongCodeValueAndURNCodeValueAbsent"),
               a("CodingSchemeDesignator", "1C", "CodeValueOrLongCodeValuePresent"),
               a("CodeMeaning", "1"),
               sq("PatientPrimaryLanguageModifierCodeSequence", "3",
                  (f"PATIENTS_PRIMARY_LANGUAGE_MODIFIER_CODE_MWL_CFIND_{s}",
                   "@CodeSequenceMacro"))])),
        a("PatientWeight", t("2")), a("PatientSize"),
        a("ConfidentialityConstraintOnPatientDataDescription", t("2")),
        a("PatientState", t("2")), a("PregnancyStatus", t("2"), E=["1", "2", "3", "4"]),
        a("MedicalAlerts", t("2")), a("Allergies", t("2")), a("SpecialNeeds", t("2")),
        a("EthnicGroup"), a("PatientComments")]
    if request:
        specs = retype(specs)
    return specs


GP_WORKLIST_KEYS = [
    a("SpecificCharacterSet"), a("GeneralPurposeScheduledProcedureStepStatus"),
    a("GeneralPurposeScheduledProcedureStepPriority"), a("InputAvailabilityFlag"),
    sq("ScheduledProcessingApplicationsCodeSequence", "3", CODE),
    a("ScheduledProcedureStepStartDateTime"), sq("ScheduledStationNameCodeSequence", "3", CODE),
    sq("ScheduledStationClassCodeSequence", "3", CODE),
    sq("ScheduledStationGeographicLocationCodeSequence", "3", CODE),
    sq("ScheduledHumanPerformersSequence", "3", ("SCHED_HUMAN_PERFORMERS", [
        sq("HumanPerformerCodeSequence", "1", CODE), a("HumanPerformerName"),
        a("HumanPerformerOrganization")])),
    a("ScheduledProcedureStepID"), sq("ScheduledWorkitemCodeSequence", "3", CODE),
    a("StudyInstanceUID"), a("PatientName"), a("PatientID"), a("PatientBirthDate"),
    a("PatientSex"), a("SOPClassUID"), a("SOPInstanceUID")]


# --- procedure steps -------------------------------------------------------------------------

def mpps(create):
    """Modality performed procedure step: N-CREATE with the types the
    standard gives the SCU, N-SET and the responses with every attribute
    optional."""
    code = CODE
    specs = [
        a("SpecificCharacterSet", "1C", "ExtendedCharacterSetUsed"),
        sq("ScheduledStepAttributesSequence", "1", ("SCHEDULED_STEP_ATTRIBUTE", [
            a("StudyInstanceUID", "1"), sq("ReferencedStudySequence", "2", "REF_STUDY"),
            a("AccessionNumber", "2"),
            sq("IssuerOfAccessionNumberSequence", "3", "HL7_HIERARCHIC_DESIGNATOR_MACRO"),
            a("PlacerOrderNumberImagingServiceRequest", "3"),
            a("FillerOrderNumberImagingServiceRequest", "3"),
            a("RequestedProcedureID", "2"), a("RequestedProcedureDescription", "2"),
            a("ScheduledProcedureStepID", "2"), a("ScheduledProcedureStepDescription", "2"),
            sq("ScheduledProtocolCodeSequence", "2", code)])),
        a("PatientName", "2"), a("PatientID", "2"), a("IssuerOfPatientID", "2"),
        sq("IssuerOfPatientIDQualifiersSequence", "3", "ISSUER_PATIENT_ID_QUALIFIERS"),
        sq("OtherPatientIDsSequence", "3", "OTHER_PATIENT_IDS"),
        a("PatientBirthDate", "2"), a("PatientSex", "2"),
        sq("ReferencedPatientSequence", "2", "REF_PATIENT"),
        a("AdmissionID", "3"),
        sq("IssuerOfAdmissionIDSequence", "3", "HL7_HIERARCHIC_DESIGNATOR_MACRO"),
        a("ServiceEpisodeID", "3"), a("ServiceEpisodeDescription", "3"),
        a("PerformedStationAETitle", "1"), a("PerformedStationName", "2"),
        a("PerformedLocation", "2"), a("PerformedProcedureStepStartDate", "1"),
        a("PerformedProcedureStepStartTime", "1"), a("PerformedProcedureStepID", "1"),
        a("PerformedProcedureStepEndDate", "2"), a("PerformedProcedureStepEndTime", "2"),
        a("PerformedProcedureStepStatus", "1", E=["IN PROGRESS", "DISCONTINUED", "COMPLETED"]),
        a("PerformedProcedureStepDescription", "2"),
        a("CommentsOnThePerformedProcedureStep", "3"),
        a("PerformedProcedureTypeDescription", "2"),
        sq("ProcedureCodeSequence", "2", code),
        sq("PerformedProcedureStepDiscontinuationReasonCodeSequence", "3", code),
        a("Modality", "1"), a("StudyID", "2"),
        sq("PerformedProtocolCodeSequence", "2", ("PERFORMED_PROTOCOL_CODE", [
            a("CodeValue", "1C", "LongCodeValueAndURNCodeValueAbsent"),
            a("CodingSchemeDesignator", "1C", "CodeValueOrLongCodeValuePresent"),
            a("CodingSchemeVersion"), a("CodeMeaning", "1"), a("LongCodeValue"),
            a("URNCodeValue"),
            sq("ProtocolContextSequence", "3", ("PROTOCOL_CONTEXT", [
                a("ValueType", "1"), sq("ConceptNameCodeSequence", "1", code),
                a("DateTime"), a("PersonName"), a("TextValue"),
                sq("ConceptCodeSequence", "3", code), a("NumericValue"),
                sq("MeasurementUnitsCodeSequence", "3", code)]))])),
        sq("PerformedSeriesSequence", "2", ("PERFORMED_SERIES", [
            a("PerformingPhysicianName", "2"),
            sq("PerformingPhysicianIdentificationSequence", "3", "PERSON_IDENTIFICATION_MACRO"),
            a("ProtocolName", "1"), a("OperatorsName", "2"),
            sq("OperatorIdentificationSequence", "3", "PERSON_IDENTIFICATION_MACRO"),
            a("SeriesInstanceUID", "1"), a("SeriesDescription", "2"),
            a("RetrieveAETitle", "2"), sq("ReferencedImageSequence", "2", REF),
            sq("ReferencedNonImageCompositeSOPInstanceSequence", "2", REF)])),
        a("TotalTimeOfFluoroscopy", "3"), a("TotalNumberOfExposures", "3"),
        a("DistanceSourceToDetector", "3"), a("ImageAndFluoroscopyAreaDoseProduct", "3"),
        a("CommentsOnRadiationDose", "3"),
        sq("ExposureDoseSequence", "3", ("EXPOSURE_DOSE", [
            a("RadiationMode"), a("KVP"), a("XRayTubeCurrentInuA"), a("ExposureTime"),
            a("FilterType"), a("FilterMaterial"), a("CommentsOnRadiationDose")])),
        sq("BillingProcedureStepSequence", "3", code),
        sq("FilmConsumptionSequence", "3", ("FILM_CONSUMPTION", [
            a("NumberOfFilms"), a("MediumType"), a("FilmSizeID")])),
        sq("BillingSuppliesAndDevicesSequence", "3", ("BILLING_SUPPLIES_AND_DEVICES", [
            sq("BillingItemSequence", "3", code),
            sq("QuantitySequence", "3", ("QUANTITY", [
                a("Quantity"), sq("MeasuringUnitsSequence", "3", code)]))]))]
    return specs if create else retype(specs)


GP_PPS = [
    a("SpecificCharacterSet", "1C", "ExtendedCharacterSetUsed"),
    a("PerformedProcedureStepID", "1"), a("PerformedProcedureStepStartDate", "1"),
    a("PerformedProcedureStepStartTime", "1"), a("PerformedProcedureStepEndDate", "2"),
    a("PerformedProcedureStepEndTime", "2"),
    a("GeneralPurposePerformedProcedureStepStatus", "1",
      E=["IN PROGRESS", "DISCONTINUED", "COMPLETED"]),
    a("PerformedProcedureStepDescription", "2"),
    sq("PerformedStationNameCodeSequence", "2", CODE),
    sq("PerformedStationClassCodeSequence", "2", CODE),
    sq("PerformedProcessingApplicationsCodeSequence", "2", CODE),
    sq("PerformedWorkitemCodeSequence", "2", CODE),
    sq("ReferencedRequestSequence", "2", ("REFERENCED_REQUEST", [
        a("StudyInstanceUID", "1"), sq("ReferencedStudySequence", "2", "REF_STUDY"),
        a("AccessionNumber", "2"), a("RequestedProcedureID", "2"),
        a("RequestedProcedureDescription", "2"),
        sq("RequestedProcedureCodeSequence", "2", CODE)])),
    sq("ActualHumanPerformersSequence", "2", ("ACTUAL_HUMAN_PERFORMERS", [
        sq("HumanPerformerCodeSequence", "1", CODE), a("HumanPerformerName", "3"),
        a("HumanPerformerOrganization", "3")])),
    sq("ReferencedGeneralPurposeScheduledProcedureStepSequence", "1C",
       ("REF_G_P_SCHEDULED_PROCEDURE_STEP", [
           a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
           a("ReferencedGeneralPurposeScheduledProcedureStepTransactionUID", "1")]),
       "PerformedForScheduledStep"),
    a("PatientName", "2"), a("PatientID", "2"), a("PatientBirthDate", "2"),
    a("PatientSex", "2"), a("StudyInstanceUID", "2")]


# --- units of the unified procedure step ---------------------------------------------------

def ups(variant):
    """The attributes of a unified procedure step.  `variant`: "CREATE" gives
    the types the SCU must send in N-CREATE; "SET" every attribute optional
    for N-SET; "GET" every attribute optional, as N-GET and C-FIND return
    them.  The items carry the names of the variant."""
    create = variant == "CREATE"
    tag = "CREATE_SET" if variant in ("CREATE", "SET") else "GET"

    def t(type_):
        return type_ if create else "3"

    code = (f"UPS_CODE_{tag}", "@CodeSequenceMacro")
    human = (f"UPS_SCHED_HUMAN_PERF_{tag}", [
        sq("HumanPerformerCodeSequence", "1", code), a("HumanPerformerName", "1"),
        a("HumanPerformerOrganization", "1")])
    other_ids = (f"UPS_OTHER_PATIENT_ID_{tag}", [
        a("PatientID", "1"), a("IssuerOfPatientID", "1"), a("TypeOfPatientID", "1")])
    request_name = "UPS_REF_REQUEST_CREATE_RQ" if create else (
        "UPS_REF_REQUEST_GET" if variant == "GET" else "REFERENCED_REQUEST_UPS")
    hl7 = ("UPS_HL7V2_HIERARCHIC_DESIGNATOR_CREATE" if variant != "GET" else
           "UPS_HL7V2_HIERARCHIC_DESIGNATOR_GET", "@HL7v2HierarchicDesignatorMacro")
    access = (f"UPS_REF_SOP_ACCESS_{tag}", [
        a("TypeOfInstances", "1", E=["DICOM", "CDA"]), a("StudyInstanceUID", "1C"),
        a("SeriesInstanceUID", "1C"),
        sq("ReferencedSOPSequence", "1", (
            "UPS_SOP_INSTANCE_REF_GET" if tag == "GET" else "REF_SOP_INSTANCE_MAC",
            [a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
             a("HL7InstanceIdentifier", "1C"), a("ReferencedFrameNumber", "1C")])),
        sq("DICOMRetrievalSequence", "1C", ("UPS_DICOM_RETRIEVAL_GET" if tag == "GET" else
                                            "DICOM_RETRIEVAL", [a("RetrieveAETitle", "1")])),
        sq("DICOMMediaRetrievalSequence", "1C", ("UPS_MEDIA_RETRIEVAL_GET" if tag == "GET" else
                                                 "MEDIA_RETRIEVAL", [
            a("StorageMediaFileSetID", "2"), a("StorageMediaFileSetUID", "1")])),
        sq("WADORetrievalSequence", "1C", (f"UPS_WADO_RETRIEVAL_{tag}", [
            a("RetrieveURI", "1")])),
        sq("XDSRetrievalSequence", "1C", ("UPS_XDS_RETRIEVAL_GET" if tag == "GET" else
                                          "XDS_RETRIEVAL", [
            a("RepositoryUniqueID", "1"), a("HomeCommunityID", "3")])),
        sq("WADORSRetrievalSequence", "1C", ("UPS_WADO_RS_RETRIEVAL_GET" if tag == "GET" else
                                             "WADO_RS_RETRIEVAL", [a("RetrieveURL", "1")]))])
    content_item = (f"UPS_CONTENT_ITEM_{tag}", [
        a("ValueType", "1"), sq("ConceptNameCodeSequence", "1", code), a("DateTime", "1C"),
        a("Date", "1C"), a("Time", "1C"), a("PersonName", "1C"), a("UID", "1C"),
        a("TextValue", "1C"), sq("ConceptCodeSequence", "1C", code), a("NumericValue", "1C"),
        sq("MeasurementUnitsCodeSequence", "1C", code)])
    progress_name = {"CREATE": "UPS_PROGRESS_INFO", "SET": "UPS_PROGRESS_INFO_SET_RQ",
                     "GET": "UPS_PROGRESS_INFO_GET"}[variant]
    progress = (progress_name, [
        a("ProcedureStepProgress"), a("ProcedureStepProgressDescription"),
        sq("ProcedureStepProgressParametersSequence", "3", (
            "PROCEDURE_STEP_PROGRESS_PARAMETERS_GET" if tag == "GET" else
            "PROCEDURE_STEP_PROGRESS_PARAMETERS_SET", content_item[1])),
        sq("ProcedureStepCommunicationsURISequence", "3", (
            "UPS_COMMUNICATIONS_URI_SQ" if tag == "GET" else "UPS_COMMUNICATIONS_URI_SET_RQ", [
                a("ContactURI", "1"), a("ContactDisplayName", "3")])),
        a("ProcedureStepCancellationDateTime"), a("ReasonForCancellation"),
        sq("ProcedureStepDiscontinuationReasonCodeSequence", "3", code)])
    performed = ("UPS_PERF_PROC_GET" if tag == "GET" else "UPS_PERF_PROC_SET_RQ", [
        sq("ActualHumanPerformersSequence", "3", (
            "UPS_ACTUAL_HUMAN_PERF_GET" if tag == "GET" else "UPS_ACTUAL_HUMAN_PERF_SET_RQ", [
                sq("HumanPerformerCodeSequence", "1", code), a("HumanPerformerName", "1"),
                a("HumanPerformerOrganization", "1")])),
        sq("PerformedStationNameCodeSequence", "3", code),
        sq("PerformedStationClassCodeSequence", "3", code),
        sq("PerformedStationGeographicLocationCodeSequence", "3", code),
        a("PerformedProcedureStepStartDateTime"), a("PerformedProcedureStepDescription"),
        a("CommentsOnThePerformedProcedureStep"),
        sq("PerformedWorkitemCodeSequence", "3", code),
        sq("PerformedProcessingParametersSequence", "3", content_item),
        a("PerformedProcedureStepEndDateTime"),
        sq("OutputInformationSequence", "3", access)])
    specs = [
        a("SpecificCharacterSet", "1C", "ExtendedCharacterSetUsed"),
        a("TransactionUID", "3"),
        a("ScheduledProcedureStepPriority", t("1"), E=["HIGH", "MEDIUM", "LOW"]),
        a("ScheduledProcedureStepModificationDateTime"), a("ProcedureStepLabel", t("1")),
        a("WorklistLabel", t("2")),
        sq("ScheduledProcessingParametersSequence", t("2"), content_item),
        sq("ScheduledStationNameCodeSequence", t("2"), code),
        sq("ScheduledStationClassCodeSequence", t("2"), code),
        sq("ScheduledStationGeographicLocationCodeSequence", t("2"), code),
        sq("ScheduledHumanPerformersSequence", t("2C") if create else "3", human,
           "HumanPerformersScheduled"),
        a("ScheduledProcedureStepStartDateTime", t("1")), a("ExpectedCompletionDateTime"),
        a("ScheduledProcedureStepExpirationDateTime"),
        sq("ScheduledWorkitemCodeSequence", t("2"), code),
        a("CommentsOnTheScheduledProcedureStep", t("2")),
        a("InputReadinessState", t("1"), E=["INCOMPLETE", "UNAVAILABLE", "READY"]),
        sq("InputInformationSequence", t("2"), access), a("StudyInstanceUID", t("1C") if create
                                                           else "3", "StudyInstanceUIDKnown"),
        a("PatientName", t("2")), a("PatientID", t("1C") if create else "3",
                                    "PatientIDKnown"),
        a("IssuerOfPatientID", t("2")),
        sq("IssuerOfPatientIDQualifiersSequence", t("2"), (
            "UPS_ISSUER_OF_PAT_ID_QUAL_CREATE" if variant != "GET" else
            "UPS_ISSUER_OF_PAT_ID_QUAL_GET", [
                a("UniversalEntityID"), a("UniversalEntityIDType"), a("IdentifierTypeCode"),
                sq("AssigningFacilitySequence", "3", hl7)])),
        sq("OtherPatientIDsSequence", t("2"), other_ids),
        a("PatientBirthDate", t("2")), a("PatientSex", t("2")),
        a("AdmissionID", t("2")), sq("IssuerOfAdmissionIDSequence", t("2"), hl7),
        a("AdmittingDiagnosesDescription", t("2")),
        sq("AdmittingDiagnosesCodeSequence", t("2"), code),
        sq("ReferencedRequestSequence", t("2"), (request_name, [
            a("StudyInstanceUID", "1"), a("AccessionNumber", "2"),
            sq("IssuerOfAccessionNumberSequence", "3", hl7),
            a("PlacerOrderNumberImagingServiceRequest", "3"),
            a("FillerOrderNumberImagingServiceRequest", "3"),
            a("RequestedProcedureID", "2"), a("RequestedProcedureDescription", "2"),
            sq("RequestedProcedureCodeSequence", "2", code),
            a("ReasonForTheRequestedProcedure", "3"),
            sq("ReasonForRequestedProcedureCodeSequence", "3", code)])),
        sq("ReplacedProcedureStepSequence", "3", REF),
        a("ProcedureStepState", t("1"), E=["SCHEDULED", "IN PROGRESS", "CANCELED",
                                           "COMPLETED"]),
        sq("ProcedureStepProgressInformationSequence", t("2"), progress),
        sq("UnifiedProcedureStepPerformedProcedureSequence", t("2"), performed)]
    return specs


UPS_ACTION = [a("TransactionUID", "1C", "ChangeStateAction"),
              a("ProcedureStepState", "1C", "ChangeStateAction",
                E=["IN PROGRESS", "CANCELED", "COMPLETED"]),
              a("ReasonForCancellation"),
              sq("ProcedureStepDiscontinuationReasonCodeSequence", "3", CODE),
              a("ContactURI"), a("ContactDisplayName"),
              a("DeletionLock", "1C", "SubscribeAction", E=["TRUE", "FALSE"]),
              a("ReceivingAE"), a("RequestingAE"), a("ReferencedSOPInstanceUID")]
UPS_EVENT = [
    a("ProcedureStepState", "1C", "StateReportEvent", E=["SCHEDULED", "IN PROGRESS",
                                                         "CANCELED", "COMPLETED"]),
    a("InputReadinessState", "1C", "StateReportEvent", E=["INCOMPLETE", "UNAVAILABLE", "READY"]),
    a("ReasonForCancellation"), sq("ProcedureStepDiscontinuationReasonCodeSequence", "3", CODE),
    a("ContactURI"), a("ContactDisplayName"),
    sq("ProcedureStepProgressInformationSequence", "3", ("UPS_PROGRESS_INFO_EVENT", [
        a("ProcedureStepProgress"), a("ProcedureStepProgressDescription"),
        sq("ProcedureStepCommunicationsURISequence", "3", "UPS_COMMUNICATIONS_URI_SQ"),
        a("ProcedureStepCancellationDateTime"), a("ReasonForCancellation")])),
    a("SubscriptionListStatus", "1C", "SubscriberEvent"),
    a("UnifiedProcedureStepListStatus", "1C", "SubscriberEvent")]


# --- storage commitment and notifications ----------------------------------------------

COMMIT_ACTION = [
    a("TransactionUID", "1"),
    sq("ReferencedSOPSequence", "1", ("REF_SOP_MEDIA", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        a("StorageMediaFileSetID", "3"), a("StorageMediaFileSetUID", "3")])),
    a("StorageMediaFileSetID", "3"), a("StorageMediaFileSetUID", "3"),
    sq("ReferencedPerformedProcedureStepSequence", "3", "REF_PERFORMED_PROCEDURE_STEP")]
COMMIT_EVENT = [
    a("TransactionUID", "1"), a("RetrieveAETitle", "3"), a("StorageMediaFileSetID", "3"),
    a("StorageMediaFileSetUID", "3"),
    sq("ReferencedSOPSequence", "1C", ("REF_SOP_MEDIA_AE", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        a("RetrieveAETitle", "3"), a("StorageMediaFileSetID", "3"),
        a("StorageMediaFileSetUID", "3")]), C_SUCCESS),
    sq("FailedSOPSequence", "1C", ("FAILED_SOP", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        a("FailureReason", "1")]), C_FAILURE)]

INSTANCE_AVAILABILITY = [
    a("SpecificCharacterSet", "1C", "ExtendedCharacterSetUsed"),
    sq("ReferencedPerformedProcedureStepSequence", "2", ("REF_PERF_PROC_STEP_INST_AVAIL", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        sq("PerformedWorkitemCodeSequence", "1C", CODE, "UnifiedProcedureStepReferenced")])),
    a("StudyInstanceUID", "1"),
    sq("ReferencedSeriesSequence", "1", ("REF_SERIES_NOTIFICATION", [
        a("SeriesInstanceUID", "1"),
        sq("ReferencedSOPSequence", "1", ("REF_SOP_NOTIFICATION", [
            a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
            a("InstanceAvailability", "1", E=["ONLINE", "NEARLINE", "OFFLINE", "UNAVAILABLE"]),
            a("RetrieveAETitle", "1C", "RetrieveLocationUIDAndURLAbsent"),
            a("RetrieveLocationUID", "3"), a("RetrieveURL", "3"),
            a("StorageMediaFileSetID", "3"), a("StorageMediaFileSetUID", "3")]))]))]

STUDY_CONTENT = [
    a("PatientName", "2"), a("PatientID", "2"), a("StudyID", "2"), a("StudyInstanceUID", "1"),
    sq("ReferencedSeriesSequence", "1", ("REF_SERIES_F5_23", [
        a("SeriesInstanceUID", "1"), a("RetrieveAETitle", "2"),
        a("StorageMediaFileSetID", "2"), a("StorageMediaFileSetUID", "2"),
        sq("ReferencedImageSequence", "1", ("REF_IMAGE_F5_23", [
            a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
            a("RetrieveAETitle", "2"), a("StorageMediaFileSetID", "2"),
            a("StorageMediaFileSetUID", "2")]))]))]


# --- print management ------------------------------------------------------------------------

MEDIUM = ["PAPER", "CLEAR FILM", "BLUE FILM", "MAMMO CLEAR FILM", "MAMMO BLUE FILM"]
FILM_SESSION = [
    a("NumberOfCopies"), a("PrintPriority", E=["HIGH", "MED", "LOW"]),
    a("MediumType", D=MEDIUM), a("FilmDestination", D=["MAGAZINE", "PROCESSOR"]),
    a("FilmSessionLabel"), a("MemoryAllocation"), a("OwnerID")]
FILM_BOX_COMMON = [
    a("FilmOrientation", E=["PORTRAIT", "LANDSCAPE"]),
    a("FilmSizeID", D=["8INX10IN", "8_5INX11IN", "10INX12IN", "10INX14IN", "11INX14IN",
                       "11INX17IN", "14INX14IN", "14INX17IN", "24CMX24CM", "24CMX30CM",
                       "A4", "A3"]),
    a("MagnificationType", D=["REPLICATE", "BILINEAR", "CUBIC", "NONE"]), a("SmoothingType"),
    a("BorderDensity"), a("EmptyImageDensity"), a("MinDensity"), a("MaxDensity"),
    a("Trim", E=["YES", "NO"]), a("ConfigurationInformation"), a("Illumination"),
    a("ReflectedAmbientLight"), a("RequestedResolutionID", D=["STANDARD", "HIGH"]),
    sq("ReferencedPresentationLUTSequence", "3", "REF_PRESENTATION_LUT")]
FILM_BOX_CREATE = [
    a("ImageDisplayFormat", "1"), a("AnnotationDisplayFormatID"),
    sq("ReferencedFilmSessionSequence", "1", "REF_FILM_SESSION")] + FILM_BOX_COMMON
FILM_BOX_CREATED = retype(FILM_BOX_CREATE) + [
    sq("ReferencedImageBoxSequence", "1", "REF_IMAGE_BOX"),
    sq("ReferencedBasicAnnotationBoxSequence", "1C", "REF_BASIC_ANNOTATION_BOX",
       "AnnotationDisplayFormatIDPresent")]
PRINT_JOB_REF = [sq("ReferencedPrintJobSequence", "3", "REF_PRINT_JOB")]
IMAGE_BOX_COMMON = [
    a("ImageBoxPosition", "1"), a("Polarity", E=["NORMAL", "REVERSE"]),
    a("MagnificationType"), a("SmoothingType"), a("ConfigurationInformation"),
    a("RequestedImageSize"), a("RequestedDecimateCropBehavior", E=["DECIMATE", "CROP", "FAIL"]),
    sq("ReferencedPresentationLUTSequence", "3", "REF_PRESENTATION_LUT")]
GRAYSCALE_IMAGE = [
    a("SamplesPerPixel", "1", E=["1"]), a("PhotometricInterpretation", "1",
                                          E=["MONOCHROME1", "MONOCHROME2"]),
    a("Rows", "1"), a("Columns", "1"), a("PixelAspectRatio", "1"),
    a("BitsAllocated", "1", E=["8", "16"]), a("BitsStored", "1", E=["8", "12"]),
    a("HighBit", "1", E=["7", "11"]), a("PixelRepresentation", "1", E=["0"]),
    a("PixelData", "1")]
COLOR_IMAGE = [
    a("SamplesPerPixel", "1", E=["3"]), a("PhotometricInterpretation", "1", E=["RGB"]),
    a("PlanarConfiguration", "1", E=["1"]), a("Rows", "1"), a("Columns", "1"),
    a("PixelAspectRatio", "1"), a("BitsAllocated", "1", E=["8"]),
    a("BitsStored", "1", E=["8"]), a("HighBit", "1", E=["7"]),
    a("PixelRepresentation", "1", E=["0"]), a("PixelData", "1")]
GRAYSCALE_BOX = IMAGE_BOX_COMMON + [
    sq("BasicGrayscaleImageSequence", "1", ("PREFORMATTED_GRAYSCALE_IMAGE", GRAYSCALE_IMAGE))]
COLOR_BOX = IMAGE_BOX_COMMON + [
    sq("BasicColorImageSequence", "1", ("PREFORMATTED_COLOR_IMAGE", COLOR_IMAGE))]
REFERENCED_BOX = IMAGE_BOX_COMMON + [
    sq("ReferencedImageSequence", "1", ("REF_IMAGE_IN_IMAGE_BOX", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        a("ReferencedFrameNumber", "1C", "MultiFrameImageReferenced")])),
    sq("ReferencedImageOverlayBoxSequence", "3", "REF_IMAGE_OVERLAY_BOX"),
    sq("ReferencedVOILUTBoxSequence", "3", "REF_VOI_LUT_BOX")]
ANNOTATION_BOX = [a("AnnotationPosition", "1"), a("TextString", "2")]
PRINTER_ATTRS = [
    a("PrinterStatus", E=["NORMAL", "WARNING", "FAILURE"]), a("PrinterStatusInfo"),
    a("PrinterName"), a("Manufacturer"), a("ManufacturerModelName"), a("DeviceSerialNumber"),
    a("SoftwareVersions"), a("DateOfLastCalibration"), a("TimeOfLastCalibration")]
PRINTER_EVENT = [a("PrinterStatusInfo"), a("FilmDestination"), a("PrinterName")]
PRINT_JOB_ATTRS = [
    a("ExecutionStatus", E=["PENDING", "PRINTING", "DONE", "FAILURE"]),
    a("ExecutionStatusInfo"), a("PrintPriority", E=["HIGH", "MED", "LOW"]),
    a("CreationDate"), a("CreationTime"), a("PrinterName"), a("Originator")]
PRINT_JOB_EVENT = [a("ExecutionStatusInfo"), a("PrintJobID"), a("FilmSessionLabel"),
                   a("PrinterName")]
PRESENTATION_LUT_CREATE = [
    sq("PresentationLUTSequence", "1C", ("PRESENTATION_LUT_CONTENT", [
        a("LUTDescriptor", "1"), a("LUTExplanation", "3"), a("LUTData", "1")]),
       "PresentationLUTShapeAbsent"),
    a("PresentationLUTShape", "1C", "PresentationLUTSequenceAbsent", E=["IDENTITY", "LIN OD"])]
VOI_LUT_BOX = [
    a("WindowCenter", "1C", "VOILUTSequenceAbsent"), a("WindowWidth", "1C", "A00281050_PRESENT"),
    a("WindowCenterWidthExplanation", "3"),
    sq("VOILUTSequence", "1C", ("VOI_LUT", [
        a("LUTDescriptor", "1"), a("LUTExplanation", "3"), a("LUTData", "1")]),
       "A00281050_NOT_PRESENT")]
OVERLAY_BOX = [
    sq("ReferencedOverlayPlaneSequence", "1", ("REF_OVERLAY", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        a("ReferencedOverlayPlaneGroups", "1")])),
    a("OverlayMagnificationType", D=["REPLICATE", "BILINEAR", "CUBIC", "NONE"]),
    a("OverlaySmoothingType"), a("OverlayForegroundDensity"), a("OverlayBackgroundDensity"),
    a("ThresholdDensity"), sq("ReferencedImageBoxSequenceRetired", "3", "REF_IMAGE_BOX")]
PULL_PRINT = [
    a("NumberOfCopies"), a("PrintPriority", E=["HIGH", "MED", "LOW"]),
    a("MediumType", D=MEDIUM), a("FilmDestination"), a("ColorImagePrintingFlag"),
    a("CollationFlag"), a("AnnotationFlag"), a("ImageOverlayFlag"), a("PresentationLUTFlag"),
    a("ImageBoxPresentationLUTFlag"),
    sq("ReferencedStoredPrintSequence", "1", ("REF_STORED_PRINT", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        a("RetrieveAETitle", "2"), a("StorageMediaFileSetID", "3"),
        a("StorageMediaFileSetUID", "3")])),
    sq("PrintJobDescriptionSequence", "3", ("PRINT_JOB_DESCRIPTION", [
        a("Originator"), a("DestinationAE"), a("OwnerID"), a("NumberOfFilms")]))]
PRINTER_CONFIGURATION = [
    sq("PrinterConfigurationSequence", "3", ("PRINTER_CONFIGURATION", [
        a("SOPClassesSupported"), a("MaximumMemoryAllocation"), a("MemoryBitDepth"),
        a("PrintingBitDepth"),
        sq("MediaInstalledSequence", "3", ("MEDIA_INSTALLED", [
            a("ItemNumber"), a("MediumType"), a("FilmSizeID"), a("MinDensity"),
            a("MaxDensity")])),
        sq("OtherMediaAvailableSequence", "3", ("OTHER_MEDIA_AVAILABLE", [
            a("MediumType"), a("FilmSizeID")])),
        sq("SupportedImageDisplayFormatsSequence", "3", ("SUPPORTED_IMAGE_DISPLAY_FORMATS", [
            a("Rows"), a("Columns"), a("ImageDisplayFormat"), a("FilmOrientation"),
            a("FilmSizeID"), a("PrinterResolutionID"), a("PrinterPixelSpacing"),
            a("RequestedImageSizeFlag")])),
        a("DefaultMagnificationType"), a("OtherMagnificationTypesAvailable"),
        a("DefaultSmoothingType"), a("OtherSmoothingTypesAvailable"),
        a("ConfigurationInformationDescription"), a("MaximumCollatedFilms"),
        a("DecimateCropResult"), a("Manufacturer"), a("ManufacturerModelName"),
        a("PrinterName")]))]
MEDIA_CREATION = [
    a("StorageMediaFileSetID"), a("StorageMediaFileSetUID"),
    sq("ReferencedSOPSequence", "1", ("REF_SOP_MEDIA_CREATION", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        a("RequestedMediaApplicationProfile"), sq("IconImageSequence", "3", "ICON_IMAGE")])),
    a("LabelUsingInformationExtractedFromInstances", E=["YES", "NO"]), a("LabelText"),
    a("LabelStyleSelection"), a("MediaDisposition"), a("BarcodeValue"),
    a("BarcodeSymbology"), a("AllowMediaSplitting", E=["YES", "NO"]),
    a("IncludeNonDICOMObjects"), a("IncludeDisplayApplication", E=["YES", "NO"]),
    a("PreserveCompositeInstancesAfterMediaCreation", E=["YES", "NO"])]
MEDIA_CREATION_GET = [
    a("ExecutionStatus", E=["IDLE", "PENDING", "CREATING", "DONE", "FAILURE"]),
    a("ExecutionStatusInfo"), a("RequestPriority", E=["HIGH", "MED", "LOW"]),
    sq("FailedSOPSequence", "3", ("FAILED_SOP_MEDIA_CREATION", [
        a("ReferencedSOPClassUID", "1"), a("ReferencedSOPInstanceUID", "1"),
        a("FailureReason", "1")])),
    a("TotalNumberOfPiecesOfMediaCreated"),
    sq("ReferencedStorageMediaSequence", "3", ("REF_STORAGE_MEDIA", [
        a("StorageMediaFileSetID"), a("StorageMediaFileSetUID")]))] + retype(MEDIA_CREATION)


# --- retired management services ----------------------------------------------------------

DETACHED_PATIENT = [
    a("PatientName"), a("PatientID"), a("IssuerOfPatientID"), a("OtherPatientNames"),
    a("PatientBirthName"), a("PatientMotherBirthName"), a("MedicalRecordLocator"),
    sq("ReferencedVisitSequence", "3", "REF_VISIT"),
    sq("ReferencedStudySequence", "3", "REF_STUDY"),
    sq("ReferencedPatientAliasSequence", "3", ("REF_PATIENT_ALIAS", "@SOPInstanceReferenceMacro")),
    a("PatientBirthDate"), a("PatientBirthTime"), a("PatientSex"), a("PatientAge"),
    a("PatientSize"), a("PatientWeight"), a("PatientAddress"), a("MilitaryRank"),
    a("BranchOfService"), a("CountryOfResidence"), a("RegionOfResidence"),
    a("PatientTelephoneNumbers"), a("EthnicGroup"), a("Occupation"), a("PatientReligiousPreference"),
    a("PatientComments"), a("PatientState"), a("PregnancyStatus"), a("MedicalAlerts"),
    a("Allergies"), a("SmokingStatus"), a("AdditionalPatientHistory"),
    a("LastMenstrualDate"), a("SpecialNeeds")]
DETACHED_VISIT = [
    a("AdmissionID"), sq("IssuerOfAdmissionIDSequence", "3", "HL7_HIERARCHIC_DESIGNATOR_MACRO"),
    a("InstitutionName"), a("InstitutionAddress"), sq("InstitutionCodeSequence", "3", CODE),
    sq("ReferencedPatientSequence", "3", "REF_PATIENT"),
    sq("ReferencedStudySequence", "3", "REF_STUDY"), a("VisitStatusID"),
    a("CurrentPatientLocation"), a("PatientInstitutionResidence"), a("VisitComments"),
    a("ScheduledAdmissionDate"), a("ScheduledAdmissionTime"), a("AdmittingDate"),
    a("AdmittingTime"), a("RouteOfAdmissions"), a("ReferringPhysicianName"),
    a("ReferringPhysicianAddress"), a("ReferringPhysicianTelephoneNumbers"),
    a("AdmittingDiagnosesDescription"), sq("AdmittingDiagnosesCodeSequence", "3", CODE)]
DETACHED_STUDY = [
    a("StudyInstanceUID"), a("AccessionNumber"), a("StudyID"),
    sq("ReferencedPatientSequence", "3", "REF_PATIENT"),
    sq("ReferencedVisitSequence", "3", "REF_VISIT"),
    sq("ReferencedResultsSequence", "3", ("REF_RESULTS", "@SOPInstanceReferenceMacro")),
    a("StudyStatusID"), a("StudyPriorityID"), a("StudyDate"), a("StudyTime"),
    a("ReasonForStudy"), a("RequestingPhysician"), a("RequestingService"),
    a("RequestedProcedureDescription"), sq("RequestedProcedureCodeSequence", "3", CODE),
    a("RequestedContrastAgent"), a("StudyComments"), a("NameOfPhysiciansReadingStudy")]
DETACHED_RESULTS = [
    a("ResultsID"), a("ResultsIDIssuer"), sq("ReferencedStudySequence", "3", "REF_STUDY"),
    sq("ReferencedInterpretationSequence", "3", ("REF_INTERPRETATION",
                                                 "@SOPInstanceReferenceMacro")),
    a("Impressions"), a("ResultsComments")]
DETACHED_INTERPRETATION = [
    a("InterpretationID"), a("InterpretationIDIssuer"), a("InterpretationTypeID"),
    a("InterpretationStatusID"),
    sq("ReferencedResultsSequence", "3", "REF_RESULTS"),
    a("InterpretationRecordedDate"), a("InterpretationRecordedTime"),
    a("InterpretationRecorder"), a("InterpretationTranscriptionDate"),
    a("InterpretationTranscriptionTime"), a("InterpretationTranscriber"),
    a("InterpretationText"), a("InterpretationAuthor"),
    sq("InterpretationApproverSequence", "3", ("INTERPRETATION_APPROVER", [
        a("InterpretationApprovalDate"), a("InterpretationApprovalTime"),
        a("PhysicianApprovingInterpretation")])),
    a("InterpretationDiagnosisDescription"), sq("InterpretationDiagnosisCodeSequence", "3", CODE),
    sq("ResultsDistributionListSequence", "3", ("RESULTS_DISTRIBUTION_LIST", [
        a("DistributionName"), a("DistributionAddress")]))]
STUDY_COMPONENT = [
    sq("ReferencedStudySequence", "3", "REF_STUDY"), a("StudyID"), a("StudyInstanceUID"),
    a("Modality"), a("StudyDescription"), sq("ProcedureCodeSequence", "3", CODE),
    a("PerformingPhysicianName"), a("StudyComponentStatusID"),
    sq("ReferencedSeriesSequence", "3", ("REF_SERIES_IN_CONTRIB", [
        a("SeriesInstanceUID", "1"), a("SeriesDate"), a("SeriesTime"), a("RetrieveAETitle"),
        a("StorageMediaFileSetID"), a("StorageMediaFileSetUID"),
        sq("ReferencedImageSequence", "3", REF)]))]


# --- RT machine verification ---------------------------------------------------------------

def machine_verification(ion):
    occurrence = ("ATTRIBUTE_OCCURRENCE_SQ", [
        a("AttributeOccurrencePointer", "1"), a("AttributeItemSelector", "1"),
        a("AttributeOccurrencePrivateCreator", "1C", "PrivateAttributeSelected")])
    failed = [sq("AttributeOccurrenceSequence", "1", occurrence),
              a("AttributeModificationDateTime")]
    control_point = ("ION_CONTROL_POINT_VERIF_SQ" if ion else "CONVENT_CONTROL_POINT_VERIF_SQ", [
        a("ReferencedControlPointIndex", "1"), a("BeamLimitingDeviceAngle", "3"),
        a("GantryAngle", "3"), a("PatientSupportAngle", "3"), a("TableTopVerticalPosition", "3"),
        a("TableTopLongitudinalPosition", "3"), a("TableTopLateralPosition", "3")])
    machine = ("ION_MACHINE_VERIF_SQ" if ion else "CONVENT_MACHINE_VERIF_SQ", [
        a("ReferencedBeamNumber", "1"), a("SpecifiedPrimaryMeterset", "3"),
        a("SpecifiedSecondaryMeterset", "3"), a("SpecifiedTreatmentTime", "3"),
        sq("IonControlPointVerificationSequence" if ion else
           "ConventionalControlPointVerificationSequence", "3", control_point)])
    create = [
        sq("ReferencedRTPlanSequence", "1", ("REF_RT_PLAN", "@SOPInstanceReferenceMacro")),
        a("ReferencedFractionGroupNumber", "1"),
        sq("GeneralMachineVerificationSequence", "1", ("GENERAL_MACHINE_VERIF_SQ", [
            a("PatientID", "1"), a("TreatmentMachineName", "2"),
            a("TreatmentTerminationStatus", "3")])),
        sq("IonMachineVerificationSequence" if ion else "ConventionalMachineVerificationSequence",
           "1", machine)]
    results = [
        a("TreatmentVerificationStatus", E=["VERIFIED", "VERIFIED_OVR", "NOT_VERIFIED"]),
        sq("FailedAttributesSequence", "3", ("FAILED_ATTRIBUTES_NGET", failed)),
        sq("OverriddenAttributesSequence", "3", ("OVERRIDEN_ATTRIBUTES_NGET", failed))]
    event = [
        a("TreatmentVerificationStatus", E=["VERIFIED", "VERIFIED_OVR", "NOT_VERIFIED"]),
        sq("FailedAttributesSequence", "3", ("FAILED_ATTRIBUTES_SQ", failed)),
        sq("OverriddenAttributesSequence", "3", ("OVERRIDEN_ATTRIBUTES_SQ", failed))]
    return {"N_CREATE_RQ": create, "N_CREATE_RSP": retype(create), "N_SET_RQ": retype(create),
            "N_SET_RSP": [], "N_GET_RQ": [], "N_GET_RSP": retype(create) + results,
            "N_ACTION_RQ": [], "N_ACTION_RSP": [], "N_EVENT_REPORT_RQ": event,
            "N_EVENT_REPORT_RSP": [], "N_DELETE_RQ": [], "N_DELETE_RSP": []}


# --- display system, queries and logging ------------------------------------------------------

DISPLAY_SYSTEM = [
    a("Manufacturer"), a("InstitutionName"), a("InstitutionAddress"), a("StationName"),
    a("InstitutionalDepartmentName"), a("ManufacturerModelName"), a("DeviceSerialNumber"),
    a("SoftwareVersions"), a("DeviceUID"), a("NumberOfDisplaySubsystems"),
    sq("DisplaySubsystemSequence", "3", ("DISPLAY_SUBSYSTEM", [
        a("DisplaySubsystemID"), a("DisplaySubsystemName"), a("DisplaySubsystemDescription"),
        a("SystemStatus", E=["OK", "WARNING", "FAILED"]), a("SystemStatusComment"),
        a("CurrentConfigurationID"),
        sq("TargetLuminanceCharacteristicsSequence", "3", ("TARGET_LUMINANCE_CHARACTERISTICS", [
            a("ReferencedTargetLuminanceCharacteristicsID")])),
        sq("DisplaySubsystemConfigurationSequence", "3", ("DISPLAY_SUBSYSTEM_CONFIGURATION", [
            a("ConfigurationID"), a("ConfigurationName"), a("ConfigurationDescription"),
            a("ReferencedTargetLuminanceCharacteristicsID")])),
        sq("DisplaySubsystemQAResultsSequence", "3", ("DISPLAY_SUBSYSTEM_QA_RESULTS", [
            a("ConfigurationID"),
            sq("ConfigurationQAResultsSequence", "3", ("CONFIGURATION_QA_RESULTS", [
                a("ConfigurationID")]))]))]))]
RPI_REQUEST = [
    a("PatientID", "1"), a("IssuerOfPatientID"), a("PatientName"), a("PatientBirthDate"),
    a("PatientSex"), sq("ContentTemplateSequence", "1", "CONTENT_TEMPLATE")]
RPI_RESPONSE = retype(RPI_REQUEST, "3") + [
    a("ValueType", "1", E=["CONTAINER"]), sq("ConceptNameCodeSequence", "1", CODE),
    a("ContinuityOfContent", "1", E=["SEPARATE", "CONTINUOUS"]),
    sq("ContentSequence", "1C", "SR_CONTENT", "ReportHasContent")]
PRODUCT_QUERY = [
    a("ProductPackageIdentifier"), sq("ProductTypeCodeSequence", "3", CODE), a("ProductName"),
    a("ProductDescription"), a("ProductLotIdentifier"), a("ProductExpirationDateTime"),
    sq("ProductParameterSequence", "3", "SR_CONTENT")]
SUBSTANCE_QUERY = [
    a("ProductPackageIdentifier"), a("PatientID"), a("IssuerOfPatientID"), a("PatientName"),
    a("PatientBirthDate"), a("PatientSex"), a("SubstanceAdministrationApproval"),
    a("ApprovalStatusFurtherDescription"), a("ApprovalStatusDateTime"),
    sq("PertinentDocumentsSequence", "3", ("PERTINENT_DOCUMENTS_IN_SUBSTANCE",
                                           "@SOPInstanceReferenceMacro"))]
EVENT_LOG = [
    a("SynchronizationFrameOfReferenceUID", "1"), a("StudyInstanceUID", "1"),
    a("ValueType", "1", E=["CONTAINER"]), sq("ConceptNameCodeSequence", "1", CODE),
    a("ContinuityOfContent", "1", E=["SEPARATE", "CONTINUOUS"]),
    sq("ContentSequence", "1", "SR_CONTENT")]
SUBSTANCE_LOG = [
    a("PatientID", "1"), a("IssuerOfPatientID"), a("ProductPackageIdentifier"),
    a("SubstanceAdministrationDateTime", "1"), a("SubstanceAdministrationNotes"),
    a("SubstanceAdministrationDeviceID"), sq("SubstanceAdministrationParameterSequence", "3",
                                            "SR_CONTENT"),
    sq("AdministrationRouteCodeSequence", "3", CODE), a("OperatorsName"),
    a("SubstanceAdministrationApproval")]


# --- DICOMDIR records ----------------------------------------------------------------------------

RECORD_HEADER = [
    a("OffsetOfTheNextDirectoryRecord", "1"), a("RecordInUseFlag", "1"),
    a("OffsetOfReferencedLowerLevelDirectoryEntity", "1"), a("DirectoryRecordType", "1"),
    a("PrivateRecordUID", "1C", "A00041430_IS_PRIVATE"), a("ReferencedFileID", "1C",
                                                          "DirectorySOPInstance"),
    a("MRDRDirectoryRecordOffset", "3"),
    a("ReferencedSOPClassUIDInFile", "1C", "DirectorySOPInstance"),
    a("ReferencedSOPInstanceUIDInFile", "1C", "DirectorySOPInstance"),
    a("ReferencedTransferSyntaxUIDInFile", "1C", "DirectorySOPInstance"),
    a("ReferencedRelatedGeneralSOPClassUIDInFile", "3"),
    a("SpecificCharacterSet", "1C", "ExtendedCharacterSetUsed")]
ICON = sq("IconImageSequence", "3", "ICON_IMAGE")
CONTENT_ID = [a("InstanceNumber", "1"), a("ContentLabel", "1"), a("ContentDescription", "2"),
              a("ContentCreatorName", "2")]

# Record type -> (item name, the tables' macro of its keys or hand-written keys).
RECORDS = [
    ("PATIENT", "DIR_REC_PATIENT", "PatientDirectoryRecord"),
    ("STUDY", "DIR_REC_STUDY", "StudyDirectoryRecord"),
    ("SERIES", "DIR_REC_SERIES", "SeriesDirectoryRecord"),
    ("IMAGE", "DIR_REC_IMAGE", "ImageDirectoryRecord"),
    ("RT DOSE", "DIR_REC_RT_DOSE", "RTDoseDirectoryRecord"),
    ("RT STRUCTURE SET", "DIR_REC_RT_STRUCTURE_SET", "RTStructureSetDirectoryRecord"),
    ("RT PLAN", "DIR_REC_RT_PLAN", "RTPlanDirectoryRecord"),
    ("RT TREAT RECORD", "DIR_REC_RT_TREAT_RECORD", "RTTreatmentRecordDirectoryRecord"),
    ("PRESENTATION", "DIR_REC_PRESENTATION", "PresentationDirectoryRecord"),
    ("WAVEFORM", "DIR_REC_WAVEFORM", "WaveformDirectoryRecord"),
    ("SR DOCUMENT", "DIR_REC_SR_DOCUMENT", "SRDocumentDirectoryRecord"),
    ("KEY OBJECT DOC", "DIR_REC_KEY_OBJECT_DOC", "KeyObjectDocumentDirectoryRecord"),
    ("SPECTROSCOPY", "DIR_REC_SPECTROSCOPY", "SpectroscopyDirectoryRecord"),
    ("RAW DATA", "DIR_REC_RAW_DATA", "RawDataDirectoryRecord"),
    ("REGISTRATION", "DIR_REC_REGISTRATION", "RegistrationDirectoryRecord"),
    ("FIDUCIAL", "DIR_REC_FIDUCIAL", "FiducialDirectoryRecord"),
    ("HANGING PROTOCOL", "DIR_REC_HANGING_PROTOCOL", "HangingProtocolDirectoryRecord"),
    ("ENCAP DOC", "DIR_REC_ENCAP_DOC", "EncapsulatedDocumentDirectoryRecord"),
    ("HL7 STRUC DOC", "DIR_REC_HL7_STRUC_DOC", "HL7StructuredDocumentDirectoryRecord"),
    ("VALUE MAP", "DIR_REC_VALUE_MAP", "RealWorldValueMappingDirectoryRecord"),
    ("STEREOMETRIC", "DIR_REC_STEREOMETRIC", "StereometricRelationshipDirectoryRecord"),
    ("SURFACE", "DIR_REC_SURFACE", "SurfaceDirectoryRecord"),
    ("OVERLAY", "DIR_REC_OVERLAY", [a("OverlayNumber", "1"), ICON]),
    ("MODALITY LUT", "DIR_REC_MODALITY_LUT", [a("LUTNumber", "1")]),
    ("VOI LUT", "DIR_REC_VOI_LUT", [a("LUTNumber", "1")]),
    ("CURVE", "DIR_REC_CURVE", [a("CurveNumber", "1")]),
    ("STORED PRINT", "DIR_REC_STORED_PRINT", [a("InstanceNumber", "1"), ICON]),
    ("TOPIC", "DIR_REC_TOPIC", [a("TopicTitle", "1"), a("TopicSubject", "1"),
                                a("TopicAuthor", "2"), a("TopicKeywords", "2")]),
    ("VISIT", "DIR_REC_VISIT", [a("AdmittingDate", "2"), a("AdmissionID", "2"),
                                a("CurrentPatientLocation", "2")]),
    ("RESULTS", "DIR_REC_RESULTS", [a("ResultsID", "1"), a("InstanceCreationDate", "1")]),
    ("INTERPRETATION", "DIR_REC_INTERPRETATION", [
        a("InterpretationTranscriptionDate", "1"), a("InterpretationAuthor", "2"),
        a("InterpretationDiagnosisDescription", "2"),
        sq("InterpretationDiagnosisCodeSequence", "3", CODE)]),
    ("STUDY COMPONENT", "DIR_REC_STUDY_COMPONENT", [
        a("Modality", "1"), a("StudyDescription", "2"), sq("ProcedureCodeSequence", "2", CODE),
        a("PerformingPhysicianName", "2")]),
    ("PALETTE", "DIR_REC_PALETTE", [a("ContentLabel", "1"), a("ContentDescription", "2")]),
    ("IMPLANT", "DIR_REC_IMPLANT", [a("Manufacturer", "1"), a("ImplantName", "1"),
                                    a("ImplantPartNumber", "1"), a("ImplantSize", "2")]),
    ("IMPLANT ASSY", "DIR_REC_IMPLANT_ASSY", [
        a("ImplantAssemblyTemplateName", "1"), a("ImplantAssemblyTemplateIssuer", "1"),
        sq("ProcedureTypeCodeSequence", "1", CODE)]),
    ("IMPLANT GROUP", "DIR_REC_IMPLANT_GROUP", [
        a("ImplantTemplateGroupName", "1"), a("ImplantTemplateGroupIssuer", "1")]),
    ("MEASUREMENT", "DIR_REC_MEASUREMENT", [
        a("ContentDate", "1"), a("ContentTime", "1"), a("InstanceNumber", "1"),
        sq("ConceptNameCodeSequence", "1", CODE)]),
    ("SURFACE SCAN", "DIR_REC_SURFACE_SCAN", [a("ContentDate", "1"), a("ContentTime", "1")]),
    ("TRACT", "DIR_REC_TRACT", [a("ContentDate", "1"), a("ContentTime", "1")] + CONTENT_ID),
    ("ASSESSMENT", "DIR_REC_ASSESSMENT", [a("InstanceNumber", "1"),
                                          a("InstanceCreationDate", "1")]),
    ("RADIOTHERAPY", "DIR_REC_RADIOTHERAPY", [
        a("InstanceNumber", "1"), a("UserContentLabel", "3"), a("UserContentLongLabel", "3"),
        a("ContentDescription", "3")]),
    ("MRDR", "DIR_REC_MRDR", [a("NumberOfReferences", "1")]),
    ("PRIVATE", "DIR_REC_PRIVATE", []),
]


def directory_records(gen):
    """The items of the Directory Record Sequence, one per record type; the
    patient record stands first, as the record the library gives an item
    that names none."""
    out = []
    for record_type, name, keys in RECORDS:
        if isinstance(keys, str):
            expander = expand.Expander(gen.std, gen.items)
            attrs = expander.body(gen.std.macros[keys], None, keys)
        else:
            attrs = build(gen, keys)
        for attr in build(gen, RECORD_HEADER).values():
            if attr.tag not in attrs:
                attrs[attr.tag] = attr
        attrs[0x00041430] = attrs[0x00041430].copy()
        attrs[0x00041430].sets = {0: ("E", [record_type])}
        out.append(gen.named_item(attrs, name, ("DirectoryRecordSequence", "DICOMDIR")))
    return out


# --- the sections of every service -----------------------------------------------------------

QR_ROOT = {"PATIENT_ROOT": "patient", "STUDY_ROOT": "study", "PATIENT_STUDY_ONLY": "patient_study"}
INSTANCE_MODELS = {"HANGING_PROTOCOL": HANGING_PROTOCOL_KEYS, "COLOR_PALETTE": COLOR_PALETTE_KEYS,
                   "GENERIC_IMPLANT_TEMPLATE": GENERIC_IMPLANT_KEYS,
                   "IMPLANT_ASSEMBLY_TEMPLATE": IMPLANT_ASSEMBLY_KEYS,
                   "IMPLANT_TEMPLATE_GROUP": IMPLANT_GROUP_KEYS}


def service_sections(gen):
    for name in ITEMS_FIRST:
        item(gen, name)
    for prefix, root in QR_ROOT.items():
        sections(gen, f"{prefix}_QR_FIND", qr_find(root))
        sections(gen, f"{prefix}_QR_MOVE", qr_retrieve(root, "C_MOVE"))
        sections(gen, f"{prefix}_QR_GET", qr_retrieve(root, "C_GET"))
    sections(gen, "COMPOSITE_INSTANCE_ROOT_RET_MOVE", composite_retrieve("C_MOVE"))
    sections(gen, "COMPOSITE_INSTANCE_ROOT_RET_GET", composite_retrieve("C_GET"))
    sections(gen, "COMPOSITE_INST_RET_NO_BULK_GET", composite_retrieve("C_GET", frames=False))
    for prefix, keys in INSTANCE_MODELS.items():
        for command in ("C_FIND", "C_MOVE", "C_GET"):
            sections(gen, f"{prefix}_{command[2:]}", instance_model(keys, command))
    for prefix, keys in (("DEFINED_PROCEDURE_PROTOCOL", protocol_keys),
                         ("PROTOCOL_APPROVAL", approval_keys)):
        sections(gen, f"{prefix}_FIND", {"C_FIND_RQ": [a("SOPClassUID"), a("SOPInstanceUID")] +
                                         keys("CFIND_RQ"),
                                         "C_FIND_RSP": [a("SOPClassUID"), a("SOPInstanceUID")] +
                                         keys("CFIND_RSP"), "C_CANCEL_RQ": []})
        sections(gen, f"{prefix}_MOVE", instance_model([], "C_MOVE"))
        sections(gen, f"{prefix}_GET", instance_model([], "C_GET"))
    sections(gen, "MODALITY_WORKLIST_FIND", {"C_FIND_RQ": mwl(True), "C_FIND_RSP": mwl(False),
                                             "C_CANCEL_RQ": []})
    sections(gen, "G_P_WORKLIST", {"C_FIND_RQ": GP_WORKLIST_KEYS, "C_FIND_RSP": GP_WORKLIST_KEYS,
                                   "C_CANCEL_RQ": []})
    sections(gen, "G_P_PERFORMED_PROCEDURE_STEP", {
        "N_CREATE_RQ": GP_PPS, "N_CREATE_RSP": retype(GP_PPS), "N_SET_RQ": retype(GP_PPS),
        "N_SET_RSP": retype(GP_PPS)})
    sections(gen, "G_P_SCHEDULED_PROCEDURE_STEP", {
        "N_ACTION_RQ": [a("TransactionUID", "1"), a("GeneralPurposeScheduledProcedureStepStatus",
                                                     "1", E=["IN PROGRESS", "SUSPENDED",
                                                             "COMPLETED", "DISCONTINUED"]),
                        sq("ActualHumanPerformersSequence", "3", "ACTUAL_HUMAN_PERFORMERS")],
        "N_ACTION_RSP": []})
    sections(gen, "PERFORMED_PROCEDURE_STEP", {
        "N_CREATE_RQ": mpps(True), "N_CREATE_RSP": mpps(False), "N_SET_RQ": mpps(False),
        "N_SET_RSP": mpps(False)})
    sections(gen, "PERFORMED_PROCEDURE_STEP_RETRIEVE", {"N_GET_RQ": [], "N_GET_RSP": mpps(False)})
    sections(gen, "PERFORMED_PROCEDURE_STEP_NOTIFY", {"N_EVENT_REPORT_RQ": [],
                                                      "N_EVENT_REPORT_RSP": []})
    for name in ("STORAGE_COMMITMENT_PUSH", "STORAGE_COMMITMENT_PULL"):
        sections(gen, name, {"N_ACTION_RQ": COMMIT_ACTION, "N_ACTION_RSP": [],
                             "N_EVENT_REPORT_RQ": COMMIT_EVENT, "N_EVENT_REPORT_RSP": []})
    sections(gen, "INSTANCE_AVAIL_NOTIFICATION", {
        "N_CREATE_RQ": INSTANCE_AVAILABILITY, "N_CREATE_RSP": retype(INSTANCE_AVAILABILITY)})
    gen.sections[("STUDY_CONTENT_NOTIFICATION", "C_STORE_RQ")] = build(gen, STUDY_CONTENT)
    gen.empty.pop("STUDY_CONTENT_NOTIFICATION", None)
    gen.notes["STUDY_CONTENT_NOTIFICATION"] = "basic study descriptor, written by hand"
    sections(gen, "MEDIA_CREATION_MANAGEMENT", {
        "N_CREATE_RQ": MEDIA_CREATION, "N_CREATE_RSP": retype(MEDIA_CREATION),
        "N_ACTION_RQ": [a("NumberOfCopies"), a("RequestPriority", E=["HIGH", "MED", "LOW"])],
        "N_ACTION_RSP": [], "N_GET_RQ": [], "N_GET_RSP": MEDIA_CREATION_GET})
    # Print management.
    sections(gen, "BASIC_FILM_SESSION", {
        "N_CREATE_RQ": FILM_SESSION, "N_CREATE_RSP": FILM_SESSION, "N_SET_RQ": FILM_SESSION,
        "N_SET_RSP": FILM_SESSION, "N_ACTION_RQ": [], "N_ACTION_RSP": PRINT_JOB_REF,
        "N_DELETE_RQ": [], "N_DELETE_RSP": []})
    sections(gen, "BASIC_FILM_BOX", {
        "N_CREATE_RQ": FILM_BOX_CREATE, "N_CREATE_RSP": FILM_BOX_CREATED,
        "N_SET_RQ": FILM_BOX_COMMON, "N_SET_RSP": FILM_BOX_COMMON, "N_ACTION_RQ": [],
        "N_ACTION_RSP": PRINT_JOB_REF, "N_DELETE_RQ": [], "N_DELETE_RSP": []})
    sections(gen, "BASIC_GRAYSCALE_IMAGE_BOX", {"N_SET_RQ": GRAYSCALE_BOX,
                                                "N_SET_RSP": retype(GRAYSCALE_BOX)})
    sections(gen, "BASIC_COLOR_IMAGE_BOX", {"N_SET_RQ": COLOR_BOX, "N_SET_RSP": retype(COLOR_BOX)})
    sections(gen, "REFERENCED_IMAGE_BOX", {"N_SET_RQ": REFERENCED_BOX,
                                           "N_SET_RSP": retype(REFERENCED_BOX)})
    sections(gen, "BASIC_ANNOTATION_BOX", {"N_SET_RQ": ANNOTATION_BOX,
                                           "N_SET_RSP": retype(ANNOTATION_BOX)})
    sections(gen, "PRINTER", {"N_EVENT_REPORT_RQ": PRINTER_EVENT, "N_EVENT_REPORT_RSP": [],
                              "N_GET_RQ": [], "N_GET_RSP": PRINTER_ATTRS})
    sections(gen, "PRINT_JOB", {"N_EVENT_REPORT_RQ": PRINT_JOB_EVENT, "N_EVENT_REPORT_RSP": [],
                                "N_GET_RQ": [], "N_GET_RSP": PRINT_JOB_ATTRS})
    sections(gen, "PRINTER_CONFIGURATION", {"N_GET_RQ": [], "N_GET_RSP": PRINTER_CONFIGURATION})
    sections(gen, "PRESENTATION_LUT", {"N_CREATE_RQ": PRESENTATION_LUT_CREATE,
                                       "N_CREATE_RSP": retype(PRESENTATION_LUT_CREATE),
                                       "N_DELETE_RQ": [], "N_DELETE_RSP": []})
    sections(gen, "VOI_LUT_BOX", {"N_CREATE_RQ": VOI_LUT_BOX, "N_CREATE_RSP": retype(VOI_LUT_BOX),
                                  "N_SET_RQ": retype(VOI_LUT_BOX), "N_SET_RSP": [],
                                  "N_DELETE_RQ": [], "N_DELETE_RSP": []})
    for name in ("IMAGE_OVERLAY_BOX_RETIRED", "BASIC_PRINT_IMAGE_OVERLAY_BOX"):
        sections(gen, name, {"N_CREATE_RQ": OVERLAY_BOX, "N_CREATE_RSP": retype(OVERLAY_BOX),
                             "N_SET_RQ": retype(OVERLAY_BOX), "N_SET_RSP": [],
                             "N_DELETE_RQ": [], "N_DELETE_RSP": []})
    sections(gen, "PULL_PRINT_REQUEST", {"N_CREATE_RQ": PULL_PRINT,
                                         "N_CREATE_RSP": retype(PULL_PRINT), "N_DELETE_RQ": [],
                                         "N_DELETE_RSP": [], "N_ACTION_RQ": [],
                                         "N_ACTION_RSP": [sq("ReferencedPrintJobSequence", "3",
                                                             "REF_PRINT_JOB")]})
    sections(gen, "PRINT_QUEUE_MANAGEMENT", {
        "N_EVENT_REPORT_RQ": [a("PrintQueueID"), a("QueueStatus")],
        "N_EVENT_REPORT_RSP": [], "N_ACTION_RQ": [], "N_ACTION_RSP": [],
        "N_GET_RQ": [], "N_GET_RSP": [a("PrintQueueID"), a("QueueStatus"),
                                      sq("PrintJobDescriptionSequence", "3",
                                         "PRINT_JOB_DESCRIPTION")]})
    # Unified procedure steps: the N-GET and C-FIND attributes are built first,
    # since the event report shares an item with them.
    get = ups("GET")
    for name in ("UPS_PUSH_SOP", "UPS_PUSH_SOP_TRIAL_RETIRED"):
        sections(gen, name, {"N_CREATE_RQ": ups("CREATE"), "N_CREATE_RSP": [],
                             "N_ACTION_RQ": UPS_ACTION, "N_ACTION_RSP": [], "N_GET_RQ": [],
                             "N_GET_RSP": get})
    for name in ("UPS_PULL_SOP", "UPS_PULL_SOP_TRIAL_RETIRED"):
        sections(gen, name, {"C_FIND_RQ": get, "C_FIND_RSP": get, "C_CANCEL_RQ": [],
                             "N_GET_RQ": [], "N_GET_RSP": get, "N_SET_RQ": ups("SET"),
                             "N_SET_RSP": [], "N_ACTION_RQ": UPS_ACTION, "N_ACTION_RSP": []})
    for name in ("UPS_WATCH_SOP", "UPS_WATCH_SOP_TRIAL_RETIRED"):
        sections(gen, name, {"C_FIND_RQ": get, "C_FIND_RSP": get, "C_CANCEL_RQ": [],
                             "N_ACTION_RQ": UPS_ACTION, "N_ACTION_RSP": [], "N_GET_RQ": [],
                             "N_GET_RSP": get})
    for name in ("UPS_EVENT_SOP", "UPS_EVENT_SOP_TRIAL_RETIRED"):
        sections(gen, name, {"N_EVENT_REPORT_RQ": UPS_EVENT, "N_EVENT_REPORT_RSP": []})
    sections(gen, "UPS_QUERY_SOP", {"C_FIND_RQ": get, "C_FIND_RSP": get, "C_CANCEL_RQ": [],
                                    "N_GET_RQ": [], "N_GET_RSP": get})
    # Retired management services.
    for name, specs, commands in (
            ("DETACHED_PATIENT_MANAGEMENT", DETACHED_PATIENT, ("GET", "SET", "EVENT_REPORT")),
            ("DETACHED_VISIT_MANAGEMENT", DETACHED_VISIT, ("GET", "SET", "EVENT_REPORT")),
            ("DETACHED_STUDY_MANAGEMENT", DETACHED_STUDY, ("GET", "SET", "EVENT_REPORT")),
            ("DETACHED_RESULTS_MANAGEMENT", DETACHED_RESULTS, ("GET", "EVENT_REPORT")),
            ("DETACHED_INTERP_MANAGEMENT", DETACHED_INTERPRETATION, ("GET", "SET",
                                                                      "EVENT_REPORT")),
            ("STUDY_COMPONENT_MANAGEMENT", STUDY_COMPONENT, ("CREATE", "SET", "GET"))):
        table = {}
        for command in commands:
            table[f"N_{command}_RQ"] = [] if command in ("GET", "EVENT_REPORT") else specs
            table[f"N_{command}_RSP"] = specs if command == "GET" else []
        sections(gen, name, table)
    for name, ion in (("RT_CONVENTIONAL_MACHINE_VERIF", False), ("RT_CONV_MACHINE_VERIF_RET", False),
                      ("RT_ION_MACHINE_VERIF", True), ("RT_ION_MACHINE_VERIF_RET", True)):
        sections(gen, name, machine_verification(ion))
    sections(gen, "DISPLAY_SYSTEM", {"N_GET_RQ": [], "N_GET_RSP": DISPLAY_SYSTEM})
    for name in ("GENERAL_RPI_QUERY", "BREAST_IMAGING_RPI_QUERY", "CARDIAC_RPI_QUERY"):
        sections(gen, name, {"C_FIND_RQ": RPI_REQUEST, "C_FIND_RSP": RPI_RESPONSE,
                             "C_CANCEL_RQ": []})
    sections(gen, "PRODUCT_CHARACTERISTICS_QUERY", {"C_FIND_RQ": PRODUCT_QUERY,
                                                    "C_FIND_RSP": PRODUCT_QUERY,
                                                    "C_CANCEL_RQ": []})
    sections(gen, "SUBSTANCE_APPROVAL_QUERY", {"C_FIND_RQ": SUBSTANCE_QUERY,
                                               "C_FIND_RSP": SUBSTANCE_QUERY, "C_CANCEL_RQ": []})
    sections(gen, "PROCEDURAL_EVENT_LOGGING", {"N_ACTION_RQ": EVENT_LOG, "N_ACTION_RSP": []})
    sections(gen, "SUBSTANCE_ADMIN_LOGGING", {"N_ACTION_RQ": SUBSTANCE_LOG, "N_ACTION_RSP": []})


# Services whose messages carry no data set, and why.
NO_DATA_SET = {
    "STANDARD_ECHO": "verification messages carry no data set",
    "PERFORMED_PROCEDURE_STEP_NOTIFY": "the event reports of this class carry no data set",
}

# Items defined first so that their names go to the content they describe.
ITEMS_FIRST = [REF, CODE, "HL7_HIERARCHIC_DESIGNATOR_MACRO", "ISSUER_PATIENT_ID_QUALIFIERS",
               "OTHER_PATIENT_IDS"]

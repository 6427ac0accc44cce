# The tests that take long, labelled "slow" once they are discovered; the
# README's commands are labelled where they are added.
set_tests_properties(SmallDevice.SparseAnswerFileStaysSparse PROPERTIES LABELS slow)
# The file system images are mounted one at a time, with nothing else
# running beside them.
set_tests_properties(FileSystems.EveryJobOnAFat32ImageThroughFusefat FileSystems.EveryJobOnAnNtfsImageThroughNtfs3g
  PROPERTIES RUN_SERIAL TRUE)
# A kill at every file call of two jobs, each followed by two runs: half a
# minute on its own, several under the sanitizers.
set_tests_properties(PairOfJobs.AKillAtAnyStepLeavesQuestionsAndAnswersThatAgree PROPERTIES TIMEOUT 900)

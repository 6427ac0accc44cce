# The tests that take long, labelled "slow" once they are discovered; the
# README's commands are labelled where they are added.
set_tests_properties(SmallDevice.SparseAnswerFileStaysSparse PROPERTIES LABELS slow)

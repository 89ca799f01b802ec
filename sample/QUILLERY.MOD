brisk (A) zippy
quick (D) fast
calm (*)
slow (A) sluggish [note]
nope (A) x
brisk (A) lively

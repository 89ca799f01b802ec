brisk (A) zippy
brisk (A) lively
slow (A) snail-paced [added by hand]
slow (D) plodding
happy (D) grumpy
calm (A) peaceful
zestful (*)
brisk (*)
nosuchword (A) thing
nosuchword (D) thing
happy (X) other
old (A) new
chief (A) boss
zestful (A) brisk
